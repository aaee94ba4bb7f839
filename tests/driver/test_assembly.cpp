// Biclique assembly: the solution scanner and the output writer, the partner set with its prefix
// cache, the mirror test, and write_bicliques on small data and solution files.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "driver_fixture.h"
#include "assembly/reader.h"
#include "assembly/textio.h"

namespace {

// Tests biclique assembly from its parts up to whole files. The scanner and the writer run on
// their own, partner_set is compared with a brute-force computation, is_mirror runs on a table,
// and write_bicliques turns small data and solution files into exact output bytes and messages.
// The lists, hit counters and cache levels are program-wide, so a loader must run before
// partner_set or write_bicliques, and PartnerSet's teardown releases them between tests.
struct scan_case {
  const char* name;
  std::string bytes;
  std::vector<int> numbers;  // read before the scanner stops
};

TEST(SolutionScanner, ReadsLikePercentD) {
  // A number ends at the first character that is no digit and still counts: "1 2abc 3" gives 1 and
  // 2, then the scan stops at the a and never reaches 3. A value beyond int stops it in the same
  // way, so the 1 after 2147483648 is not read.
  const scan_case cases[] = {
      {"empty", "", {}},
      {"blanks, signs and line ends", "  12 -3 +4\n5\r\n\t\v\f6", {12, -3, 4, 5, 6}},
      {"letters end a number and stop the scan", "1 2abc 3", {1, 2}},
      {"a lone sign stops", "1 - 5", {1}},
      {"int range kept, beyond it stops", "2147483647 -2147483648 2147483648 1",
       {2147483647, INT_MIN}},
      {"leading zeros", "007 -0", {7, 0}},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.name);
    token_scanner* s = new token_scanner;
    scanner_init_bytes(*s, c.bytes.data(), c.bytes.size());
    std::vector<int> got;
    int v;
    while (scan_int(*s, v)) got.push_back(v);
    EXPECT_EQ(got, c.numbers);
    EXPECT_FALSE(scan_int(*s, v));  // stays stopped
    delete s;
  }
}

class OutputWriter : public temp_dir_test {};

TEST_F(OutputWriter, BytesOfPercentD) {
  std::string p = path("out.txt");
  out_writer* w = new out_writer;
  writer_init(*w, open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), p.c_str());
  std::string expected;
  // Enough numbers to cross the writer's block several times.
  for (int i = 0; i < 40000; i++) {
    // Values of every length and sign: the product wraps modulo 2^32 before the conversion.
    int v = static_cast<int>(static_cast<uint32_t>(i) * 2654435761u) >> (i % 31);
    // The extremes are set by hand, as the formula need not hit them. INT_MIN matters most: its
    // magnitude does not fit an int, so a plain negation would overflow.
    if (i == 7) v = INT_MIN;
    if (i == 8) v = INT_MAX;
    put_int(*w, v);
    char text[16];
    // The longest text is INT_MIN with 11 characters; with the blank and the ending NUL it takes
    // 13 of the 16 bytes.
    snprintf(text, sizeof text, "%d ", v);
    expected += text;
    if (i % 9 == 0) {
      put_newline(*w);
      expected += "\n";
    }
  }
  EXPECT_TRUE(writer_close(*w));
  delete w;
  // Compared only after writer_close, when no bytes wait in the writer's block.
  EXPECT_EQ(read_file(p), expected);
}

TEST_F(OutputWriter, FullDiskIsReported) {
  out_writer* w = new out_writer;
  // On Linux every write to /dev/full fails with "no space left on device".
  writer_init(*w, open("/dev/full", O_WRONLY), "/dev/full");
  put_int(*w, 1);
  put_newline(*w);
  // Only the close is captured, so the message must come from there: three bytes stay in the block
  // until then.
  std::string out = capture_stdout([&] { EXPECT_FALSE(writer_close(*w)); });
  EXPECT_EQ(out, "Error: cannot write file /dev/full\n");
  delete w;
}

// Transaction data for the cache: row 5 lists item 1 twice.
const char* cache_data =
    "1 2 3\n"
    "1 2 3\n"
    "1 2 4\n"
    "2 3 4\n"
    "1 3\n"
    "1 1 2\n";

// The partner set computed the obvious way: the rows of X[0]'s list, each once, in list order,
// that hold every item of X.
std::vector<int> brute_partner(const std::vector<int>& X) {
  // X must not be empty, as X[0] supplies the candidate rows.
  std::vector<int> y;
  for (int r : list_of(X[0])) {
    // Starts false for a row already taken, so row 5, which lists item 1 twice, enters once.
    bool all = std::find(y.begin(), y.end(), r) == y.end();
    for (size_t i = 1; all && i < X.size(); i++) {
      std::vector<int> l = list_of(X[i]);
      all = std::find(l.begin(), l.end(), r) != l.end();
    }
    if (all) y.push_back(r);
  }
  return y;
}

// Checks the cache invariant after a call: all counters 0, one level per item of X, and level j
// holding the rows that hold X[0..j].
void expect_cache_invariant(const std::vector<int>& X) {
  // partner_set counts in hits and must leave zeros, or the next call would start from old counts.
  // An ASSERT here ends only this helper, not the calling test.
  for (int r = 0; r < nlines; r++) ASSERT_EQ(hits[r], 0) << "row " << r;
  // After {1, 2, 3}, a call with {1, 2} must bring nlevels back to 2.
  ASSERT_EQ(nlevels, static_cast<int>(X.size()));
  for (size_t j = 0; j < X.size(); j++) {
    SCOPED_TRACE("level " + std::to_string(j));
    EXPECT_EQ(levels[j].item, X[j]);
    // Compared as sets, so the order of the rows in a level is left open.
    std::set<int> got(levels[j].buf, levels[j].buf + levels[j].len);
    // The prefix has j + 1 items: for X {1, 2, 3}, level 1 must hold the rows of {1, 2}, which are
    // 0, 1, 2 and 5.
    std::vector<int> want = brute_partner(std::vector<int>(X.begin(), X.begin() + j + 1));
    EXPECT_EQ(got, std::set<int>(want.begin(), want.end()));
  }
}

struct cache_case {
  const char* name;
  std::vector<std::vector<int>> solutions;  // in file order
};

class PartnerSet : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    // With both bounds at 1 no item or row of the data is too small to be kept.
    ASSERT_TRUE(load_transactions(file("t.txt", cache_data), 1, 1));
  }
  void TearDown() override {
    // The state outlives the test object, so without this the next test would start with these
    // lists and levels.
    reset_driver_state();
    temp_dir_test::TearDown();
  }
  // Runs the solutions in order; each must give the brute-force Y with no message.
  void run(const std::vector<std::vector<int>>& solutions) {
    // Large enough for any X, as the partner set is a part of X[0]'s list.
    std::vector<int> Y(static_cast<size_t>(max_list_len));
    for (const std::vector<int>& X : solutions) {
      SCOPED_TRACE("X[0] " + std::to_string(X[0]) + " n " + std::to_string(X.size()));
      std::vector<int> want = brute_partner(X);
      // Negative, so the check below fails unless the call delivers a count.
      int m = -2;
      std::string out = capture_stdout([&] {
        m = partner_set(X.data(), static_cast<int>(X.size()), static_cast<int>(want.size()),
                        Y.data());
      });
      EXPECT_EQ(out, "");
      ASSERT_GE(m, 0);
      EXPECT_EQ(std::vector<int>(Y.begin(), Y.begin() + m), want);
      // Checked after each solution, so a failure points to the call that broke the cache and not
      // to a later one that used it.
      expect_cache_invariant(X);
    }
  }
};

TEST_F(PartnerSet, CacheGivesTheFreshResult) {
  // The sequences cover the ways a solution can relate to the one before it. For {1, 2, 3} and
  // then {1, 2, 4}, the levels of 1 and 2 can stay and only the last changes, from rows 0 and 1 to
  // row 2. {3, 4, 1} has no common row, and {3, 4} after it must give row 3 again.
  const cache_case cases[] = {
      {"fresh start", {{1, 2}}},
      {"prefix of the previous", {{1, 2, 3}, {1, 2}}},
      {"equal to the previous", {{1, 2}, {1, 2}}},
      {"extends the previous", {{1}, {1, 2}, {1, 2, 3}}},
      {"shares a prefix, new tail", {{1, 2, 3}, {1, 2, 4}}},
      {"first items differ", {{1, 2}, {2, 1}}},
      {"empty partner set, then back", {{3, 4}, {3, 4, 1}, {3, 4}}},
      {"row listed twice, fresh and cached", {{1}, {1, 2}, {1}, {1, 3}, {2, 1}}},
      {"longer solutions than before", {{2}, {2, 3, 4, 1}, {2, 3}}},
  };
  for (const cache_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the cache but keeps the lists, so no case starts from the levels of the one before.
    release_levels();
    run(c.solutions);
  }
}

// Which cached level a solution starts from is made visible by cutting a cached level down to
// its first row between two calls: a solution that reuses the level sees the cut, a fresh start
// does not.
struct reuse_case {
  const char* name;
  std::vector<int> previous;
  int cut_level;
  std::vector<int> next;
  // The result expected with the cut in place, not the true partner set, except where the call
  // starts afresh.
  std::vector<int> Y;
};

TEST_F(PartnerSet, WhichLevelIsReused) {
  // Rows 0, 1, 2 and 5 hold {1, 2}. With level 1 cut to row 0, {1, 2, 3} gives {0}, where a fresh
  // start would give {0, 1}. With level 0 cut to row 0, {1, 4} gives nothing, as item 4 is on rows
  // 2 and 3 only; a fresh start would find row 2. {2, 1} shares no first item and so gives all
  // four rows.
  const reuse_case cases[] = {
      {"extension reuses the previous last level", {1, 2}, 1, {1, 2, 3}, {0}},
      {"equal reuses its last level", {1, 2}, 1, {1, 2}, {0}},
      {"a prefix reuses its own last level", {1, 2, 3}, 1, {1, 2}, {0}},
      {"a shared first item reuses level 0", {1, 2, 3}, 0, {1, 4}, {}},
      {"another first item starts afresh", {1, 2}, 0, {2, 1}, {0, 1, 2, 5}},
  };
  for (const reuse_case& c : cases) {
    SCOPED_TRACE(c.name);
    release_levels();
    run({c.previous});
    // Only the length changes; the buffer still belongs to the cache.
    levels[c.cut_level].len = 1;
    std::vector<int> Y(static_cast<size_t>(max_list_len));
    int m = partner_set(c.next.data(), static_cast<int>(c.next.size()),
                        static_cast<int>(c.Y.size()), Y.data());
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::vector<int>(Y.begin(), Y.begin() + m), c.Y);
    // The counters must be back at 0 here too. The full invariant check does not apply, as the cut
    // level no longer matches its items.
    for (int r = 0; r < nlines; r++) ASSERT_EQ(hits[r], 0) << "row " << r;
  }
}

TEST_F(PartnerSet, SteadyStateAllocatesNothing) {
  const std::vector<std::vector<int>> round = {{1, 2, 3}, {1, 2}, {1, 4}, {2, 3, 4}, {1}, {3, 1}};
  run(round);
  std::vector<int*> bufs;
  const level* first_levels = levels;
  // Three levels, as the longest solution of the round has three items. The last one, {3, 1}, uses
  // only two, so the buffer of an unused level must survive as well.
  for (int j = 0; j < 3; j++) bufs.push_back(levels[j].buf);
  run(round);
  // The first round has grown everything to the size needed, so the second must leave the level
  // array and its buffers where they are.
  EXPECT_EQ(levels, first_levels);
  for (int j = 0; j < 3; j++) EXPECT_EQ(levels[j].buf, bufs[j]) << "level " << j;
}

TEST_F(PartnerSet, InconsistentSupportKeepsTheComputedSet) {
  std::vector<int> X = {1, 2}, Y(static_cast<size_t>(max_list_len));
  int m = 0;
  // The solution claims support 9, but only 4 rows hold both items. The message gives the computed
  // number first, and the computed rows are returned.
  std::string out = capture_stdout([&] { m = partner_set(X.data(), 2, 9, Y.data()); });
  EXPECT_EQ(out, "Error: inconsistent support: 4 9\n");
  EXPECT_EQ(std::vector<int>(Y.begin(), Y.begin() + m), (std::vector<int>{0, 1, 2, 5}));
}

struct mirror_case {
  const char* name;
  std::vector<int> X, Y;
  bool dropped;
  int self_loop_messages;
};

TEST(IsMirror, TableOfCases) {
  // A biclique is kept when X holds an item smaller than all of Y, wherever it stands in X. The
  // message depends on the order: {3, 1} against {3, 4} meets the shared 3 first and reports it
  // before 1 decides, while {1, 3} is decided by 1 and reports nothing.
  const mirror_case cases[] = {
      {"X holds the least vertex", {1, 2}, {3, 4}, false, 0},
      {"Y holds the least vertex", {3, 4}, {1, 2}, true, 0},
      {"a smaller item later in X", {5, 1}, {3, 4}, false, 0},
      {"shared vertex before a smaller one", {3, 1}, {3, 4}, false, 1},
      {"shared vertex after a smaller one", {1, 3}, {3, 4}, false, 0},
      {"shared vertex, nothing smaller", {3}, {3}, true, 1},
  };
  for (const mirror_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so a result that is never set fails.
    bool dropped = !c.dropped;
    std::string out = capture_stdout(
        [&] { dropped = is_mirror(c.X.data(), c.Y.data(), static_cast<int>(c.X.size())); });
    EXPECT_EQ(dropped, c.dropped);
    std::string expected;
    for (int i = 0; i < c.self_loop_messages; i++) expected += "Error: self-loop?\n";
    EXPECT_EQ(out, expected);
  }
}

const char* triangle = "1 2\n0 2\n0 1\n";
// Vertices 0 and 2 are both joined to 1 and 3, which makes one biclique that can be found from
// either side.
const char* four_cycle = "1 3\n0 2\n1 3\n0 2\n";

struct assembly_case {
  const char* name;
  const char* data;
  int data_type, sup_bound, size_bound;  // bounds as the pipeline passes them
  // One solution is the number of items, the items, then the support: "1 0 2" is item 0 alone with
  // support 2.
  std::string solutions;
  // Two lines per biclique, X and then Y, each led by its size: "1 0 \n2 1 2 \n" is {0} with {1,
  // 2}.
  std::string output;
  std::string out;  // standard output
};

// Solutions below a bound are skipped before their items are checked, so "1 7 0" gives no message
// though 7 is no valid item. A solution with a bad item or too many items is reported and reading
// goes on with the next one, while a token that is no int ends the file and keeps what was written
// before. In a graph, {0, 2} with {1, 3} is written and its mirror dropped; for transactions, a
// size above the support is no reason to drop.
const assembly_case assembly_cases[] = {
    {"three one-item solutions", triangle, 1, 1, 1, "1 0 2\n1 1 2\n1 2 2\n",
     "1 0 \n2 1 2 \n1 1 \n2 0 2 \n1 2 \n2 0 1 \n", "#Maximal bicliques: 3\n"},
    {"empty solution file", triangle, 1, 1, 1, "", "", "#Maximal bicliques: 0\n"},
    {"last support without newline", triangle, 1, 1, 1, "1 0 2", "1 0 \n2 1 2 \n",
     "#Maximal bicliques: 1\n"},
    {"graph: support below size is the mirror's side", triangle, 1, 1, 1, "2 1 2 1\n", "",
     "#Maximal bicliques: 0\n"},
    {"below the support bound, silent without lists", triangle, 1, 3, 1, "1 0 2\n", "",
     "#Maximal bicliques: 0\n"},
    {"below the size bound", triangle, 1, 2, 2, "1 0 2\n", "", "#Maximal bicliques: 0\n"},
    {"inconsistent support", triangle, 1, 1, 1, "1 0 5\n", "1 0 \n2 1 2 \n",
     "Error: inconsistent support: 2 5\n#Maximal bicliques: 1\n"},
    {"item not below nids", triangle, 1, 1, 1, "1 3 2\n1 0 2\n", "1 0 \n2 1 2 \n",
     "Error: item 3 out of range\n#Maximal bicliques: 1\n"},
    {"negative item", triangle, 1, 1, 1, "1 -1 2\n", "",
     "Error: item -1 out of range\n#Maximal bicliques: 0\n"},
    {"more items than the longest line", triangle, 1, 1, 1, "3 0 1 2 3\n1 0 2\n",
     "1 0 \n2 1 2 \n", "Error: solution has more than 2 items\n#Maximal bicliques: 1\n"},
    {"checks come after the skip rules", triangle, 1, 1, 1, "1 7 0\n3 0 1 2 1\n", "",
     "#Maximal bicliques: 0\n"},
    {"item without a list", "1\n0 2\n1\n", 1, 2, 1, "1 0 2\n",
     "", "Error: item 0 has no list\n#Maximal bicliques: 0\n"},
    {"no lists at all", "1 2 3\n4\n", 0, 2, 1, "1 1 2\n", "",
     "Error: item 1 has no list\n#Maximal bicliques: 0\n"},
    {"a token that is no number ends the file", triangle, 1, 1, 1, "1 0 2\nx 1 1 2\n",
     "1 0 \n2 1 2 \n", "#Maximal bicliques: 1\n"},
    {"a cut-off solution is dropped", triangle, 1, 1, 1, "1 0 2\n2 0", "1 0 \n2 1 2 \n",
     "#Maximal bicliques: 1\n"},
    {"a number beyond int ends the file", triangle, 1, 1, 1, "1 0 2\n1 1 99999999999\n1 2 2\n",
     "1 0 \n2 1 2 \n", "#Maximal bicliques: 1\n"},
    {"signs and CRLF", triangle, 1, 1, 1, "+1 +0 2\r\n", "1 0 \n2 1 2 \n",
     "#Maximal bicliques: 1\n"},
    {"square biclique written once", four_cycle, 1, 2, 2, "2 0 2 2\n2 1 3 2\n",
     "2 0 2 \n2 1 3 \n", "#Maximal bicliques: 1\n"},
    {"square with a self-loop", "0 1\n0 1\n", 1, 2, 2, "2 1 0 2\n", "",
     "Error: self-loop?\n#Maximal bicliques: 0\n"},
    {"transactions: size above support is kept", "1 2\n1 2\n1 2 3\n", 0, 1, 1, "3 1 2 3 1\n",
     "3 1 2 3 \n1 2 \n", "#Maximal bicliques: 1\n"},
};

class WriteBicliques : public PartnerSet {
 protected:
  // Leaves out PartnerSet's loading, since each test here loads its own data, but keeps its
  // teardown, which releases the state.
  void SetUp() override { temp_dir_test::SetUp(); }
};

TEST_F(WriteBicliques, SolutionFilesToOutputBytes) {
  for (const assembly_case& c : assembly_cases) {
    SCOPED_TRACE(c.name);
    std::string data = file("data.txt", c.data);
    // The loaders reset the state first, so the cases do not affect each other.
    ASSERT_TRUE(c.data_type ? load_graph(data, c.sup_bound, c.size_bound)
                            : load_transactions(data, c.sup_bound, c.size_bound));
    std::string sol = file("temp.txt", c.solutions);
    // Old content longer than any expected output: if the file were not truncated, its tail would
    // show up in the comparison.
    std::string out_path = file("out.txt", "an older and longer output file\n");
    bool ok = false;
    std::string out = capture_stdout([&] {
      ok = write_bicliques(sol.c_str(), c.data_type, c.sup_bound, c.size_bound, out_path.c_str());
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(read_file(out_path), c.output);
    EXPECT_EQ(levels, nullptr);  // the cache lives only during the call
  }
}

TEST_F(WriteBicliques, ManySolutionsThroughTheBuffers) {
  // Item 0 on 3000 rows; the same solution 40 times gives far more output than one block.
  std::string data, solutions, expected;
  // Each row holds item 0 and either 1 or 2, so item 0's list has all 3000 rows.
  for (int r = 0; r < 3000; r++) data += "0 " + std::to_string(r % 2 + 1) + "\n";
  std::string y;
  for (int r = 0; r < 3000; r++) y += std::to_string(r) + " ";
  for (int i = 0; i < 40; i++) {
    solutions += "1 0 3000\n";
    // Each biclique takes 13901 bytes, about 556 kB for all 40. Equal solutions are not merged:
    // each is written and counted again.
    expected += "1 0 \n3000 " + y + "\n";
  }
  ASSERT_TRUE(load_transactions(file("t.txt", data), 1, 1));
  std::string out_path = path("out.txt");
  std::string out = capture_stdout([&] {
    EXPECT_TRUE(write_bicliques(file("temp.txt", solutions).c_str(), 0, 1, 1, out_path.c_str()));
  });
  EXPECT_EQ(out, "#Maximal bicliques: 40\n");
  EXPECT_EQ(nbicliques, 40);
  EXPECT_EQ(read_file(out_path), expected);
}

TEST_F(WriteBicliques, FilesThatCannotBeUsed) {
  ASSERT_TRUE(load_graph(file("data.txt", triangle), 1, 1));
  std::string sol = file("temp.txt", "1 0 2\n");
  struct file_case {
    const char* name;
    std::string solution, output;
    // A file that cannot be opened is reported but still returns true; only an output that is the
    // solution file, or a failed write, returns false.
    bool ok;
    std::string out;
  };
  // The "/./" spells the solution file's path in another way, so comparing the two names as text
  // would not find the match.
  const file_case cases[] = {
      {"missing solution file", path("none.txt"), path("out.txt"), true,
       "Error: cannot open file " + path("none.txt") + " for read\n"},
      {"output in a missing directory", sol, path("no/out.txt"), true,
       "Error: cannot open file " + path("no/out.txt") + " for write\n"},
      {"output is the solution file", sol, dir + "/./temp.txt", false,
       "Error: output file is the solution file " + sol + "\n"},
      {"full disk", sol, "/dev/full", false, "Error: cannot write file /dev/full\n"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = !c.ok;
    // A leftover value, to show that the count is set to 0 even when the call gives up early.
    nbicliques = 99;
    std::string out = capture_stdout([&] {
      ok = write_bicliques(c.solution.c_str(), 1, 1, 1, c.output.c_str());
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(nbicliques, 0);
    // Opening the output with truncation before noticing that it is the solution file would have
    // emptied it.
    EXPECT_EQ(read_file(sol), "1 0 2\n");
    // With the solution file missing, the output file must not be created at all.
    EXPECT_FALSE(file_exists(path("out.txt")));
  }
}

}  // namespace
