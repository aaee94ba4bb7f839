// The driver's line reader and the two passes of each mode: what a line and a number are, the
// pruning by the thresholds, the growth of the tables, and the failures of a data file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "assembly/reader.h"

namespace {

using lines_t = std::vector<std::vector<int>>;

// Every complete line of path as the reader returns it; also reports whether the reader failed.
lines_t read_all(const std::string& path, bool* failed = nullptr) {
  lines_t out;
  line_reader reader(path.c_str());
  // The numbers are copied out, so the result does not depend on the reader, which ends with this
  // function.
  while (const int_list* line = reader.read_line())
    out.emplace_back(line->items, line->items + line->count);
  // A null line ends the loop both at the end of the file and on an error, so only failed() tells
  // the two apart.
  if (failed) *failed = reader.failed();
  return out;
}

struct line_case {
  const char* name;
  std::string bytes;
  lines_t lines;
};

class LineReader : public temp_dir_test {};

TEST_F(LineReader, NumbersAndLines) {
  // The zero-byte case passes its length, 8, because a plain C string would stop at the zero. Its
  // literal is cut into pieces so that an escape such as \xff does not take in the digit after it.
  const line_case cases[] = {
      {"empty file", "", {}},
      {"digits split by letters", "12abc34\n", {{12, 34}}},
      {"a minus is no sign", "-5\n", {{5}}},
      {"a point splits a number", "3.5\n", {{3, 5}}},
      {"plus, comma and tab separate", "+1,2\t3\n", {{1, 2, 3}}},
      {"blank lines still take a number", "   \n\n7\n", {{}, {}, {7}}},
      {"final line without newline is no line", "1 2\n3 4", {{1, 2}}},
      {"only an unfinished line", "5 6 7", {}},
      {"carriage returns separate", "1\r\n2 3\r\n", {{1}, {2, 3}}},
      {"leading zeros", "0007 0 08\n", {{7, 0, 8}}},
      {"largest number", "2147483647\n", {{2147483647}}},
      {"high and zero bytes separate", std::string("1\xff" "2\x80" "3\0" "4\n", 8), {{1, 2, 3, 4}}},
      {"repeats are kept", "4 4 4\n", {{4, 4, 4}}},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = file("data.txt", c.bytes);
    // Starts as the opposite of the expected value, so the check below also proves that read_all
    // set it.
    bool failed = true;
    EXPECT_EQ(read_all(p, &failed), c.lines);
    EXPECT_FALSE(failed);
  }
}

TEST_F(LineReader, NumberAcrossBlockBoundary) {
  // The reader's block is 64 KiB; the digits 123456 straddle its end.
  std::string bytes(65536 - 3, ' ');
  // The blanks fill offsets 0 to 65532, so 123 takes the last three bytes of the first block and
  // 456 begins the next. A reader that ended a number with its block would return 123 and 456.
  bytes += "123456 7\n8\n";
  EXPECT_EQ(read_all(file("data.txt", bytes)), (lines_t{{123456, 7}, {8}}));
}

TEST_F(LineReader, LongLineDoublesTheRoom) {
  std::string bytes;
  std::vector<int> expected;
  // 300 numbers exceed the first room of 200 and fit after one doubling. The values fall from 1000
  // to 701, so a number lost or moved during the growth would show.
  for (int i = 0; i < 300; i++) {
    bytes += std::to_string(1000 - i) + " ";
    expected.push_back(1000 - i);
  }
  bytes += "\n";
  line_reader reader(file("data.txt", bytes).c_str());
  EXPECT_EQ(reader.capacity(), 200u);
  const int_list* line = reader.read_line();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(reader.capacity(), 400u);
  EXPECT_EQ(std::vector<int>(line->items, line->items + line->count), expected);
}

TEST_F(LineReader, EndRewindsToTheFirstLine) {
  line_reader reader(file("data.txt", "1\n2\n3").c_str());
  ASSERT_NE(reader.read_line(), nullptr);
  ASSERT_NE(reader.read_line(), nullptr);
  EXPECT_EQ(reader.read_line(), nullptr);
  const int_list* again = reader.read_line();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->count, 1);
  EXPECT_EQ(again->items[0], 1);
}

struct failure_case {
  const char* name;
  std::string bytes;       // written to data.txt unless is_dir
  bool is_dir;
  std::string message;     // with DATA standing for the path
};

TEST_F(LineReader, FailuresPrintOneMessage) {
  // In the first case a good line comes before the bad number, so the failure arises after a line
  // has already been returned.
  const failure_case cases[] = {
      {"digit run above the int range", "1\n2147483648\n", false,
       "Error: number out of range in file DATA\n"},
      {"thirty digits", "123456789012345678901234567890\n", false,
       "Error: number out of range in file DATA\n"},
      {"a directory", "", true, "Error: cannot open file DATA for read\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path(c.is_dir ? "subdir" : "data.txt");
    if (c.is_dir) {
      ASSERT_EQ(system(("mkdir -p '" + p + "'").c_str()), 0);
    } else {
      write_file(p, c.bytes);
    }
    bool failed = false;
    std::string out = capture_stdout([&] { read_all(p, &failed); });
    std::string expected = c.message;
    // The temporary directory is known only at run time, so the path is put in here. Each message
    // holds DATA once, and 4 is the length of that word.
    expected.replace(expected.find("DATA"), 4, p);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(failed);
  }
}

TEST_F(LineReader, MissingFile) {
  std::string p = path("missing.txt");
  bool failed = false;
  // Reading from a reader that could not open its file must give no line and must not print a
  // second message.
  std::string out = capture_stdout([&] { EXPECT_TRUE(read_all(p, &failed).empty()); });
  EXPECT_EQ(out, "Error: cannot open file " + p + " for read\n");
  EXPECT_TRUE(failed);
}

class GraphPasses : public temp_dir_test {
 protected:
  // The passes leave their results in globals (nids, lists, list_store and the lengths), which
  // would otherwise carry over into the next test. TearDown also runs when an ASSERT has ended a
  // test early.
  void TearDown() override {
    reset_driver_state();
    temp_dir_test::TearDown();
  }
};

TEST_F(GraphPasses, PruningByLAndS) {
  // L = 3, S = 2. Rows 5 and 6 hold one number each; 100 and 9 name no line.
  std::string p = file("g.txt",
                       "5 6 1 2\n"    // 4 numbers, two name one-number rows: 2 kept, no list
                       "3 2 0\n"      // three neighbours of two or more numbers: kept in line order
                       "0 1\n"        // two numbers: no list
                       "0 1\n"
                       "\n"
                       "0\n"
                       "0\n"
                       "100 0 9 1 3\n");  // numbers naming no line count as 0
  ASSERT_TRUE(load_graph(p, 3, 2));
  // The number of lines sets nids in this mode; the neighbour 100 does not raise it.
  EXPECT_EQ(nids, 8);
  EXPECT_EQ(nlines, 8);
  EXPECT_EQ(max_line_len, 5);
  // This is the longest line among those with at least L numbers, measured before neighbours are
  // dropped: row 7 counts as 5 although its list keeps only 0, 1 and 3.
  EXPECT_EQ(max_list_len, 5);
  const std::vector<std::vector<int>> expected = {{}, {3, 2, 0}, {}, {}, {}, {}, {}, {0, 1, 3}};
  for (int r = 0; r < 8; r++) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(has_list(r), !expected[r].empty());
    EXPECT_EQ(list_of(r), expected[r]);
  }
  // Row 0 gave its space back, so the lists are packed one after another.
  EXPECT_EQ(lists[1], list_store);
  // Row 1 keeps three numbers, yet the next list starts at 4: each list takes one slot more than
  // its numbers.
  EXPECT_EQ(lists[7], list_store + 4);
}

TEST_F(GraphPasses, TooFewRowsBuildNoLists) {
  struct no_list_case {
    const char* name;
    std::string bytes;
    int L, S;
    int nids, max_line_len, max_list_len;
  };
  // In the second case the lines hold 2, 1 and 1 numbers, so one row reaches L = 2 where S = 2 are
  // needed; its length still shows in max_list_len. In the third no row reaches L, which leaves
  // that value 0.
  const no_list_case cases[] = {
      {"empty file", "", 1, 1, 0, 0, 0},
      {"fewer than S rows reach L", "1 2\n0\n0\n", 2, 2, 3, 2, 2},
      {"no row reaches L", "1\n0\n", 2, 1, 2, 1, 0},
  };
  for (const no_list_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Having nothing to build is a success, not an error: the load returns true and leaves both
    // pointers null.
    ASSERT_TRUE(load_graph(file("g.txt", c.bytes), c.L, c.S));
    EXPECT_EQ(lists, nullptr);
    EXPECT_EQ(list_store, nullptr);
    EXPECT_EQ(nids, c.nids);
    EXPECT_EQ(nlines, c.nids);
    EXPECT_EQ(max_line_len, c.max_line_len);
    EXPECT_EQ(max_list_len, c.max_list_len);
  }
}

TEST_F(GraphPasses, CountsGrowByDoubling) {
  struct growth_case {
    int lines;
    size_t size;
  };
  const growth_case cases[] = {{4999, 5000}, {5000, 5000}, {5001, 10000}, {10001, 20000}};
  for (const growth_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines");
    std::string bytes;
    for (int r = 0; r < c.lines; r++) bytes += std::to_string(r % 7) + " 1\n";
    counts_table counts{nullptr, 0};
    ASSERT_TRUE(count_rows(file("g.txt", bytes).c_str(), counts));
    EXPECT_EQ(counts.size, c.size);
    EXPECT_EQ(nids, c.lines);
    EXPECT_EQ(counts.entries[c.lines - 1], 2);
    // The entry after the last line must be zero even in room added by growth. With 5000 lines the
    // table is full and has no such entry to look at.
    if (static_cast<size_t>(c.lines) < counts.size) {
      EXPECT_EQ(counts.entries[c.lines], 0);
    }
    free_counts(counts);
  }
}

TEST_F(GraphPasses, FileChangedBetweenPasses) {
  struct change_case {
    const char* name;
    std::string second;
  };
  const change_case cases[] = {
      {"a line grew", "1 2\n0 2 2\n0 1\n"},
      {"a line more", "1 2\n0 2\n0 1\n0\n"},
      {"a line less", "1 2\n0 2\n"},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = file("g.txt", "1 2\n0 2\n0 1\n");
    counts_table counts{nullptr, 0};
    ASSERT_TRUE(count_rows(p.c_str(), counts));
    // The counts now describe the old content, so the second pass has to notice the difference
    // itself. Both thresholds are 1, so pruning hides none of the changes.
    write_file(p, c.second);
    std::string out = capture_stdout([&] { EXPECT_FALSE(build_row_lists(p.c_str(), 1, 1, counts)); });
    EXPECT_EQ(out, "Error: data file " + p + " changed while it was read\n");
    EXPECT_EQ(lists, nullptr);
    // The counts stay with the caller even when the second pass fails.
    free_counts(counts);
  }
}

class TransactionPasses : public GraphPasses {};

TEST_F(TransactionPasses, PruningByBothMinimums) {
  // nmin_sup 2, nmin_size 3: row 1 is too short to count, item 5 is too rare.
  std::string p = file("t.txt",
                       "1 2 3\n"
                       "1 2\n"
                       "3 2 1 4\n"
                       "\n"
                       "4 1 5\n");
  counts_table counts{nullptr, 0};
  ASSERT_TRUE(count_items(p.c_str(), 3, counts));
  EXPECT_EQ(nids, 6);
  EXPECT_EQ(nlines, 5);
  EXPECT_EQ(max_line_len, 4);
  // Row 1 is left out, so item 2 counts 2 and not 3. The seventh entry, one past the largest item,
  // must still be 0.
  EXPECT_EQ(std::vector<int>(counts.entries, counts.entries + 7),
            (std::vector<int>{0, 3, 2, 2, 2, 1, 0}));
  ASSERT_TRUE(build_item_lists(p.c_str(), 2, 3, counts));
  EXPECT_EQ(counts.entries[5], 0);  // dropped
  EXPECT_EQ(counts.entries[2], 2);  // frequency equal to nmin_sup is kept
  free_counts(counts);
  EXPECT_EQ(max_list_len, 3);
  // Rows keep their line numbers, skipped lines included. Row 4 stays in the lists although
  // dropping item 5 leaves it two items: its length is judged before rare items go.
  const std::vector<std::vector<int>> expected = {{}, {0, 2, 4}, {0, 2}, {0, 2}, {2, 4}, {}};
  for (int x = 0; x < 6; x++) {
    SCOPED_TRACE("item " + std::to_string(x));
    EXPECT_EQ(has_list(x), !expected[x].empty());
    EXPECT_EQ(list_of(x), expected[x]);
  }
}

TEST_F(TransactionPasses, RepeatedNumberCountsTwice) {
  ASSERT_TRUE(load_transactions(file("t.txt", "7 7\n7\n"), 1, 1));
  // Row 0 appears once for each occurrence of 7, so the list length equals the count from the
  // first pass.
  EXPECT_EQ(list_of(7), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(max_list_len, 3);
}

TEST_F(TransactionPasses, TooFewItemsBuildNoLists) {
  struct no_list_case {
    const char* name;
    std::string bytes;
    int nmin_sup, nmin_size;
    int nids, nlines;
  };
  // With no line counted, nids is 1. In the last case items 1 and 2 occur twice but 3 and 4 only
  // once, so two frequent items cannot make a set of three.
  const no_list_case cases[] = {
      {"empty file", "", 1, 1, 1, 0},
      {"no line long enough", "1 2\n3\n", 1, 3, 1, 2},
      {"fewer frequent items than nmin_size", "1 2 3\n1 2 4\n", 2, 3, 5, 2},
  };
  for (const no_list_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(load_transactions(file("t.txt", c.bytes), c.nmin_sup, c.nmin_size));
    EXPECT_EQ(lists, nullptr);
    EXPECT_EQ(nids, c.nids);
    EXPECT_EQ(nlines, c.nlines);
  }
}

TEST_F(TransactionPasses, CountsGrowToTheItem) {
  struct growth_case {
    const char* name;
    std::string bytes;
    int nmin_size;
    size_t size;
  };
  // An item x needs x + 1 entries. For 20001, twice 5000 is too little, so the size becomes 20002;
  // 10000 just misses a table of 10000 and doubles it again.
  const growth_case cases[] = {
      {"4999 fits", "4999\n", 1, 5000},
      {"5000 doubles", "5000\n", 1, 10000},
      {"far beyond twice: item plus one", "20001\n", 1, 20002},
      {"twice, then twice again", "5000\n10000\n", 1, 20000},
      {"an uncounted line does not grow it", "1 2\n90000\n", 2, 5000},
  };
  for (const growth_case& c : cases) {
    SCOPED_TRACE(c.name);
    counts_table counts{nullptr, 0};
    ASSERT_TRUE(count_items(file("t.txt", c.bytes).c_str(), c.nmin_size, counts));
    EXPECT_EQ(counts.size, c.size);
    free_counts(counts);
  }
}

TEST_F(TransactionPasses, OutOfRange) {
  // nids = item + 1 must fit an int.
  std::string p = file("t.txt", "2147483647\n");
  // The line reader accepts 2147483647 as a number, so this refusal comes from the counting pass,
  // which must also leave no table behind.
  counts_table counts{nullptr, 0};
  std::string out = capture_stdout([&] { EXPECT_FALSE(count_items(p.c_str(), 1, counts)); });
  EXPECT_EQ(out, "Error: number out of range in file " + p + "\n");
  EXPECT_EQ(counts.entries, nullptr);
}

TEST_F(TransactionPasses, FileChangedBetweenPasses) {
  struct change_case {
    const char* name;
    std::string second;
  };
  // The first pass counts item 1 once, item 2 twice and item 3 once. The last case keeps the
  // number of lines and adds no item, so only the missing second 2 gives it away.
  const change_case cases[] = {
      {"an item more on a line", "1 2 2\n2 3\n"},
      {"an item above every item counted", "1 2\n2 9\n"},
      {"a line more", "1 2\n2 3\n1\n"},
      {"a line less", "1 2\n"},
      {"an occurrence less", "1 2\n3\n"},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = file("t.txt", "1 2\n2 3\n");
    counts_table counts{nullptr, 0};
    ASSERT_TRUE(count_items(p.c_str(), 1, counts));
    write_file(p, c.second);
    std::string out =
        capture_stdout([&] { EXPECT_FALSE(build_item_lists(p.c_str(), 1, 1, counts)); });
    EXPECT_EQ(out, "Error: data file " + p + " changed while it was read\n");
    EXPECT_EQ(lists, nullptr);
    free_counts(counts);
  }
}

}  // namespace
