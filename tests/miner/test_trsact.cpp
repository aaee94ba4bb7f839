// Tests of the transaction database: the block scanner, the counting and loading passes with
// their failure paths, the merge of identical transactions and its bucket refinement, the order
// by length, the bitmaps and the builders of conditional databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/proc.h"
#include "miner/state.h"
#include "loading/refine.h"
#include "loading/scan.h"
#include "loading/trsact.h"

namespace {

using rows_t = std::vector<std::vector<int>>;

// Death-test statement wrapper: the miner's messages go to standard output, death tests see
// standard error, so the child sends the one into the other first.
#define EXPECT_EXIT_PRINTS(statement, text)                                              \
  EXPECT_EXIT(                                                                           \
      {                                                                                  \
        fflush(stdout);                                                                  \
        dup2(2, 1);                                                                      \
        statement;                                                                       \
      },                                                                                 \
      ::testing::ExitedWithCode(1), ::testing::StrEq(text))

// A temporary directory that removes itself.
struct temp_dir {
  // The directory exists from construction until the scope ends, so a path returned by file() can
  // be used only while its temp_dir is alive. Tests copy what they need into vectors before that.
  std::string path = make_temp_dir();
  ~temp_dir() { remove_tree(path); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    write_file(p, bytes);
    return p;
  }
};

// ---------------------------------------------------------------------------------------------
// Block scanner

struct event_sink {
  std::vector<long long> events;  // numbers, and -1 for each newline
  void number(long long v) { events.push_back(v); }
  void newline() { events.push_back(-1); }
};

// Scans bytes cut into blocks at the given offsets, as the passes do across block boundaries.
std::vector<long long> scan_in_blocks(const std::string& bytes, std::vector<size_t> cuts) {
  // One sink and one scanner state serve all the blocks. The state carries a number whose digits
  // are split by a cut: "12 34\n" cut after the 1 must still give 12, 34, NL and not 1, 2, 34, NL.
  event_sink sink;
  TRSACT_SCAN s = {0, 0};
  size_t from = 0;
  // The end of the text is added as the last cut. With no cuts the whole text is therefore one
  // block, and a cut at the end of the text adds an empty block after it, which must give no
  // event.
  cuts.push_back(bytes.size());
  for (size_t to : cuts) {
    TRSACT_scan_block(&s, bytes.data() + from, to - from, sink);
    from = to;
  }
  return sink.events;
}

// No number event can be mistaken for this value, since the scanner treats a minus sign as a
// separator: "-3" is handed over as 3.
constexpr long long NL = -1;
// The value handed over in place of a number above the int range. 2147483647 still arrives as
// itself, while 2147483648 and a number of 23 digits both arrive as this one value.
constexpr long long BIG = TRSACT_TOO_LARGE;

TEST(BlockScanner, NumbersAndNewlinesWhereverTheBlocksAreCut) {
  struct scan_case { const char* name; std::string bytes; std::vector<long long> events; };
  const scan_case cases[] = {
      {"plain line", "12 34\n", {12, 34, NL}},
      {"every other byte separates", "1,2;-3.4x5\t6\r\n", {1, 2, 3, 4, 5, 6, NL}},
      {"blank lines are newlines only", "\n\n7\n", {NL, NL, 7, NL}},
      {"digits at the end are not handed over", "8\n9", {8, NL}},
      {"leading zeros", "007 0\n", {7, 0, NL}},
      {"int range edge", "2147483647 2147483646\n", {2147483647, 2147483646, NL}},
      {"above the range is clamped", "2147483648 99999999999999999999999\n", {BIG, BIG, NL}},
      {"high bytes separate", "1\x80\xff" "2\n", {1, 2, NL}},
  };
  // The events must not depend on the cuts. Each text is scanned whole, then with one cut at each
  // offset, where 0 and the full size give an empty first or last block, then in blocks of a
  // single byte, where each digit arrives alone.
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_in_blocks(c.bytes, {}), c.events);
    for (size_t cut = 0; cut <= c.bytes.size(); cut++) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(scan_in_blocks(c.bytes, {cut}), c.events);
    }
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.bytes.size(); i++) every_byte.push_back(i);
    EXPECT_EQ(scan_in_blocks(c.bytes, every_byte), c.events);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

// What TRSACT_load left, read back and released.
struct loaded {
  // Copies of the database's own fields: k comes from aux, T from used and cap from cap. They
  // remain valid after the database has been released.
  int k = 0;
  int T = 0;
  int cap = 0;
  // Maps an item index to its data-file number; index 0 is the number found on the most lines.
  std::vector<int> perm;
  rows_t index_rows;   // item indices per record, as stored
  rows_t number_rows;  // the same records as data-file numbers, sorted
  bool lists_ok = true;       // ascending, ended by the sentinel k, weight 1, head 0
  bool slot0_is_storage = false;
};

loaded load_file(const std::string& path, int min_sup) {
  // The threshold reaches the loader through this global and not as an argument, so it has to be
  // set before each load. A value left by an earlier test would otherwise decide which numbers are
  // frequent.
  ORX_min_sup = min_sup;
  ARY db;
  int* perm = TRSACT_load(path.c_str(), &db);
  loaded r;
  r.k = db.aux;
  r.T = db.used;
  r.cap = db.cap;
  r.perm.assign(perm, perm + r.k);
  QUEUE* recs = ORX_recs(&db);
  // All lists lie in one buffer whose start is kept in the list pointer of slot 0. The slot is
  // read even when T is 0, because a load without records still hands over the buffer there and it
  // has to be freed.
  int* storage = recs[0].q;
  r.slot0_is_storage = storage != nullptr;
  for (int t = 0; t < r.T; t++) {
    const QUEUE& q = recs[t];
    std::vector<int> items(q.q, q.q + q.tail), numbers;
    // Checks the layout of each record: items ascending, the sentinel k stored right at tail,
    // weight 1, head 0 and at least one item. One bad record turns the flag off for the whole
    // load.
    r.lists_ok = r.lists_ok && std::is_sorted(items.begin(), items.end()) &&
                 q.q[q.tail] == r.k && q.limit == 1 && q.head == 0 && q.tail > 0;
    for (int i : items) numbers.push_back(perm[i]);
    // Index order follows the counts and not the numbers, so the numbers have to be sorted before
    // comparing. With perm {2, 1} the line "1 2" is stored as indices 0, 1, which translate to 2,
    // 1.
    std::sort(numbers.begin(), numbers.end());
    r.index_rows.push_back(items);
    r.number_rows.push_back(numbers);
  }
  // The single free releases the lists of all records. The pointer was saved beforehand, because
  // ARY_end gives up the record array that holds it.
  free(storage);
  free(perm);
  ARY_end(&db);
  return r;
}

loaded load_text(const std::string& text, int min_sup) {
  temp_dir dir;
  return load_file(dir.file("data.txt", text), min_sup);
}

TEST(Loading, TableOfFiles) {
  struct load_case {
    const char* name;
    std::string text;
    int min_sup;
    std::vector<int> perm;  // exact item order (counts are distinct in these cases)
    rows_t numbers;         // records as sorted data-file numbers
    int lines;
  };
  const load_case cases[] = {
      {"only 5 is frequent", "5 1\n5\n7\n", 2, {5}, {{5}, {5}}, 3},
      {"a repeated number counts once per line", "3 3 1\n3\n", 2, {3}, {{3}, {3}}, 2},
      {"repeats do not make a number frequent", "3 3 1\n1\n", 2, {1}, {{1}, {1}}, 2},
      {"lines, not copies, decide the rank", "1 2\n2 2\n1\n", 1, {1, 2}, {{1, 2}, {2}, {1}}, 3},
      {"blank lines give no record", "\n1 2\n\n\n2\n", 1, {2, 1}, {{1, 2}, {2}}, 5},
      {"a line of infrequent numbers gives no record", "1 2\n7\n1\n", 2, {1}, {{1}, {1}}, 3},
      {"a final line without newline counts for nothing", "1 2\n1 2\n2", 3, {}, {}, 2},
      {"a final line without newline does not rank", "1\n1\n2\n2 2 2", 1, {1, 2},
       {{1}, {1}, {2}}, 3},
      {"a number cut off by the end of the file", "4 5", 1, {}, {}, 0},
      {"2147483647 after the last newline is no number of the data", "1\n2147483647 2", 1, {1},
       {{1}}, 1},
      {"CRLF line ends", "1 2\r\n2\r\n", 1, {2, 1}, {{1, 2}, {2}}, 2},
      {"leading zeros name the same number", "007 7\n", 1, {7}, {{7}}, 1},
      {"the number 0", "0 1\n0\n", 2, {0}, {{0}, {0}}, 2},
      {"no frequent item", "1\n2\n", 2, {}, {}, 2},
      {"empty file", "", 1, {}, {}, 0},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.name);
    loaded r = load_text(c.text, c.min_sup);
    EXPECT_EQ(r.k, static_cast<int>(c.perm.size()));
    EXPECT_EQ(r.perm, c.perm);
    EXPECT_EQ(r.number_rows, c.numbers);
    EXPECT_EQ(r.T, static_cast<int>(c.numbers.size()));
    // The capacity follows the number of newlines and not the number of records. "\n1 2\n\n\n2\n"
    // has five newlines and gives two records, yet the capacity is 8.
    EXPECT_EQ(r.cap, c.lines + 3);
    EXPECT_TRUE(r.lists_ok);
    // Holds for the cases without records too: the empty file has k = 0 and T = 0 and still leaves
    // a buffer in slot 0.
    EXPECT_TRUE(r.slot0_is_storage);
  }
}

TEST(Loading, WorkedExampleStoresItemZeroAndSentinelOne) {
  loaded r = load_text("5 1\n5\n7\n", 2);
  // 5 stands on two lines and reaches the threshold, while 1 and 7 stand on one line each. So 5
  // becomes item 0, k is 1, the third line gives no record, and both stored lists are the item 0
  // followed by the sentinel 1.
  EXPECT_EQ(r.index_rows, (rows_t{{0}, {0}}));
  EXPECT_EQ(r.k, 1);  // the sentinel, checked by lists_ok
  EXPECT_TRUE(r.lists_ok);
}

TEST(Loading, MinimumSupportZeroOrLessMakesEveryNumberUpToTheLargestFrequent) {
  for (int min_sup : {0, -5}) {
    SCOPED_TRACE(min_sup);
    loaded r = load_text("3\n3\n1\n", min_sup);
    // The count table covers 0 to 3 with the counts 0, 1, 0, 2. Each of these is at least the
    // threshold when that is 0 or negative, so all four numbers become items.
    ASSERT_EQ(r.k, 4);  // 0 and 2 never occur and still count
    EXPECT_EQ(r.perm[0], 3);
    EXPECT_EQ(r.perm[1], 1);
    // 0 and 2 tie with a count of zero, so their order among themselves is left open and only the
    // set of the two is compared.
    std::vector<int> rest(r.perm.begin() + 2, r.perm.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<int>{0, 2}));
    EXPECT_EQ(r.index_rows, (rows_t{{0}, {0}, {1}}));
  }
}

// Reference reading of a data file: complete lines only, numbers as maximal digit runs.
rows_t reference_lines(const std::string& text) {
  rows_t lines;
  std::vector<int> line;
  // -1 means that no digit run is open. Starting from 0 instead would make the number 0 look the
  // same as no number at all.
  long long v = -1;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (ch - '0');
      continue;
    }
    // A non-digit closes the open run. No such step follows the loop, so a run or a line still
    // open at the end of the text is dropped, which is the rule for a final line without newline.
    // The cast has no range check, so texts given to this function must hold numbers that fit an
    // int.
    if (v >= 0) line.push_back(static_cast<int>(v));
    v = -1;
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// Loads text and compares with the reference: same records (as numbers) in file order, item
// indices by non-increasing count.
void expect_loads_like_reference(const std::string& text, int min_sup) {
  rows_t lines = reference_lines(text);
  // a line is a set of numbers: a repeat counts once and is loaded once
  for (auto& l : lines) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  std::map<int, int> count;
  for (auto& l : lines)
    for (int x : l) count[x]++;
  rows_t expected;
  // Records are expected in file order. A line that keeps no number, whether blank or made of
  // infrequent numbers only, gives no record instead of an empty one.
  for (auto& l : lines) {
    std::vector<int> kept;
    for (int x : l)
      if (count[x] >= min_sup) kept.push_back(x);
    if (!kept.empty()) expected.push_back(kept);
  }
  loaded r = load_text(text, min_sup);
  EXPECT_EQ(r.number_rows, expected);
  EXPECT_TRUE(r.lists_ok);
  // Equal counts may come in either order, so only a rise in count is an error. With a threshold
  // of 0 perm can hold numbers that never occur; the map lookup then inserts them with a count of
  // 0, which is their true count.
  for (size_t i = 1; i < r.perm.size(); i++)
    EXPECT_GE(count[r.perm[i - 1]], count[r.perm[i]]) << "rank " << i;
}

TEST(Loading, NumbersAndSeparatorsAtTheBlockBoundary) {
  // Offsets relative to the end of the first 50000-byte block.
  struct boundary_case { const char* name; std::string tail_of_block; std::string next_block; };
  const boundary_case cases[] = {
      {"digits straddle the boundary", "123", "456\n"},
      {"separators on both sides", "5 ", " 6\n"},
      {"number ends the block, newline starts the next", "77", "\n8\n"},
      {"newline ends the block, number starts the next", "9\n", "10\n"},
      {"block ends exactly at the end of the file", "11\n", ""},
      {"file ends one block later without newline", "12\n", "13"},
  };
  for (const boundary_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = "1 2\n";
    // The padding is sized so that the head, the spaces and the tail fill one block exactly.
    // Spaces give neither numbers nor newlines, so the tail is the end of the first block and
    // next_block starts the second. The assertion below guards this, since a text one byte off
    // would test no boundary.
    std::string text = head + std::string(TRSACT_BLOCK - head.size() - c.tail_of_block.size(), ' ');
    text += c.tail_of_block;
    ASSERT_EQ(text.size(), TRSACT_BLOCK);
    text += c.next_block;
    expect_loads_like_reference(text, 1);
  }
}

TEST(Loading, ManyBlocksOfRandomLinesMatchTheReference) {
  // The fixed seed makes each round repeat the same text, because the standard fixes the output of
  // this generator. A failing round can so be run again.
  std::mt19937 rng(20240611);
  const char* separators[] = {" ", "  ", "\t", ",", " \r", "-", "."};
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    std::string text;
    // The text grows past three full blocks and a little more, so it takes at least four blocks to
    // read. Line lengths vary, which leaves the block ends wherever they happen to fall in
    // numbers, separators and lines.
    while (text.size() < 3 * TRSACT_BLOCK + 17) {
      // now and then a line long enough for the items to be sorted by qsort
      int n = rng() % 10 == 0 ? 33 + static_cast<int>(rng() % 40) : static_cast<int>(rng() % 9);
      // A length of 0 leaves a blank line. Numbers come from 0 to 39, so lines of more than 40
      // items must hold repeats, and the loader has to drop them just as the reference does.
      for (int i = 0; i < n; i++) {
        text += std::to_string(rng() % 40);
        text += separators[rng() % 7];
      }
      text += "\n";
    }
    if (round % 2) text += "3 4 5";  // a final line without newline
    expect_loads_like_reference(text, static_cast<int>(rng() % 4));
  }
}

TEST(CountingPass, CountsLinesHoldingANumberOnCompleteLinesOnly) {
  struct count_case {
    const char* name;
    std::string text;
    std::vector<int> counts;  // C[0 .. used)
    int lines;
  };
  const count_case cases[] = {
      {"lines, not copies", "7 7 2\n7\n", {0, 0, 1, 0, 0, 0, 0, 2}, 2},
      {"every copy of a repeat on one line", "4 4 4 4\n", {0, 0, 0, 0, 1}, 1},
      {"the final line neither counts nor raises used", "1\n9 9", {0, 1}, 1},
      {"newlines only", "\n\n", {}, 2},
      {"the number 0", "0\n", {1}, 1},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string path = dir.file("data.txt", c.text);
    ARY C;
    // Starts at a value that no count can have, so a pass that forgets to set it shows up.
    int lines = -1;
    TRSACT_file_count(path.c_str(), &C, &lines);
    EXPECT_EQ(lines, c.lines);
    // The used size is the largest number on a complete line plus one. "7 7 2\n7\n" gives 8
    // entries, with 1 for the number 2 and 2 for the number 7, as the repeat on the first line
    // counts once.
    ASSERT_EQ(C.used, static_cast<int>(c.counts.size()));
    EXPECT_EQ(C.elem_size, static_cast<int>(sizeof(int)));
    const int* counts = static_cast<const int*>(C.h);
    EXPECT_EQ(std::vector<int>(counts, counts + C.used), c.counts);
    // Entries from used up to cap must be zero as well. In the case "1\n9 9" the unfinished line
    // must not leave a count behind at entry 9, should the table reach that far.
    for (int x = C.used; x < C.cap; x++) EXPECT_EQ(counts[x], 0) << "spare entry " << x;
    ARY_end(&C);
  }
}

TEST(PermFreqItem, RenumbersByDecreasingCount) {
  const std::vector<int> counts = {2, 5, 1, 0, 4, 2};
  ARY C;
  ARY_init(&C, static_cast<int>(sizeof(int)));
  // Takes the highest index wanted and not a size, hence the minus one; used then covers all the
  // counts.
  ARY_exp(&C, static_cast<int>(counts.size()) - 1);
  std::copy(counts.begin(), counts.end(), static_cast<int*>(C.h));
  int k = -1, sum = -1;
  // With a threshold of 2 the numbers 0, 1, 4 and 5 stay, so k is 4 and the sum of their counts is
  // 2 + 5 + 4 + 2 = 13. The call also overwrites C in place: the counts are gone afterwards, and
  // each entry holds the item index of its number, or -1 for an infrequent one.
  int* perm = TRSACT_perm_freq_item(&C, &k, 2, &sum);
  EXPECT_EQ(k, 4);
  EXPECT_EQ(sum, 13);
  const int* index_of = static_cast<const int*>(C.h);
  EXPECT_EQ(perm[0], 1);
  EXPECT_EQ(perm[1], 4);
  EXPECT_EQ(std::min(perm[2], perm[3]), 0);  // the two counts of 2 in either order
  EXPECT_EQ(std::max(perm[2], perm[3]), 5);
  // perm and the rewritten table must be inverse to each other, which also holds for whichever
  // order the two tied numbers got.
  for (int i = 0; i < k; i++) EXPECT_EQ(index_of[perm[i]], i);
  EXPECT_EQ(index_of[2], -1);
  EXPECT_EQ(index_of[3], -1);
  free(perm);
  ARY_end(&C);
}

TEST(LoadingDeath, DataFileCannotBeRead) {
  temp_dir dir;
  std::string missing = dir.path + "/missing.txt";
  EXPECT_EXIT_PRINTS(
      {
        ARY db;
        TRSACT_load(missing.c_str(), &db);
      },
      "TRSACT_file_count:file open error " + missing + "\n");
  // A directory can often be opened for reading and fails only at the first read. The pass has to
  // report that with the same message as a missing file, and not take it for an empty file.
  EXPECT_EXIT_PRINTS(
      {
        ARY db;
        TRSACT_load(dir.path.c_str(), &db);
      },
      "TRSACT_file_count:file open error " + dir.path + "\n");
}

TEST(Loading, ReadOnlyFileLoads) {
  temp_dir dir;
  std::string path = dir.file("data.txt", "1 2\n2\n");
  // Without write permission an ordinary user can open the file for reading only, so the load must
  // not ask for more.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  loaded r = load_file(path, 1);
  EXPECT_EQ(r.number_rows, (rows_t{{1, 2}, {2}}));
}

TEST(LoadingDeath, NumbersOutOfRange) {
  // 2147483647 fits an int and passes the scanner unchanged, but the counting pass refuses it: a
  // table reaching up to it would need a used size of one more, which an int cannot hold. The last
  // text shows that good lines before the number do not help.
  const char* texts[] = {"2147483648\n", "2147483647\n", "1 99999999999999999999\n",
                         "5\n2147483647 1\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    temp_dir dir;
    std::string path = dir.file("data.txt", text);
    // The statement runs in a child process that ends by exiting, so the destructor of dir runs in
    // the parent only. The threshold set in the child does not reach the parent either.
    EXPECT_EXIT_PRINTS(
        {
          ORX_min_sup = 1;
          ARY db;
          TRSACT_load(path.c_str(), &db);
        },
        "TRSACT_file_count:number out of range " + path + "\n");
  }
}

// Runs the counting pass on before, then replaces the file by after and runs the loading pass.
loaded load_changed(const std::string& dir, const std::string& before, const std::string& after,
                    int min_sup) {
  std::string path = dir + "/data.txt";
  write_file(path, before);
  // The two passes are called one by one here, because TRSACT_load runs both in a single call and
  // leaves no point at which to change the file. k, sum and lines describe the old content when
  // the loading pass meets the new one.
  ARY C, db;
  int lines, k, sum;
  TRSACT_file_count(path.c_str(), &C, &lines);
  int* perm = TRSACT_perm_freq_item(&C, &k, min_sup, &sum);
  write_file(path, after);
  TRSACT_load_pass(path.c_str(), &C, k, sum, lines, &db);
  loaded r;
  // Only T and k are filled in; the other fields keep their defaults and say nothing about this
  // load.
  r.T = db.used;
  r.k = db.aux;
  free(ORX_recs(&db)[0].q);
  free(perm);
  ARY_end(&db);
  ARY_end(&C);
  return r;
}

TEST(LoadingDeath, DataFileChangedBetweenThePasses) {
  struct change_case { const char* name; std::string after; bool dies; int T; };
  const std::string before = "1 2\n1\n";
  // The old content has two lines and three items after repeats are dropped. "1 2\n1 2\n" brings
  // four items and "1\n1\n" only two, so both are refused. "2 1\n1\n" keeps the totals and loads.
  // An added line without newline is ignored, even though its 99 was never counted.
  const change_case cases[] = {
      {"a line more", "1 2\n1\n1\n", true, 0},
      {"more items than counted", "1 2\n1 2\n", true, 0},
      {"repeats of counted items are no change", "1 2 1 1 1 1\n1\n", false, 2},
      {"a number never counted", "1 2 9\n1\n", true, 0},
      {"a line fewer", "1 2\n", true, 0},
      {"fewer items", "1\n1\n", true, 0},
      {"same counts in another order", "2 1\n1\n", false, 2},
      {"a final line without newline added", "1 2\n1\n2 2 2 2 2 2 99", false, 2},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string path = dir.path + "/data.txt";
    // For a case that dies, the files are written by the child inside the parent's directory. The
    // path built here must equal the one load_changed builds, since the expected message contains
    // it.
    if (c.dies) {
      EXPECT_EXIT_PRINTS(load_changed(dir.path, before, c.after, 1),
                         "TRSACT_load:data file changed while loading " + path + "\n");
    } else {
      loaded r = load_changed(dir.path, before, c.after, 1);
      EXPECT_EQ(r.T, c.T);
      EXPECT_EQ(r.k, 2);
    }
  }
}

TEST(LoadingDeath, LoadingPassCannotReadTheFile) {
  temp_dir dir;
  std::string path = dir.file("data.txt", "1\n");
  std::string missing = dir.path + "/gone.txt";
  ARY C;
  int lines, k, sum;
  TRSACT_file_count(path.c_str(), &C, &lines);
  int* perm = TRSACT_perm_freq_item(&C, &k, 1, &sum);
  // The count results belong to a file that can be read, so only the path given to the loading
  // pass is at fault. Each child works on its own copy of memory, which leaves C and perm intact
  // for the second death test and for the release at the end.
  EXPECT_EXIT_PRINTS(
      {
        ARY db;
        TRSACT_load_pass(missing.c_str(), &C, k, sum, lines, &db);
      },
      "TRSACT_load:file open error " + missing + "\n");
  EXPECT_EXIT_PRINTS(
      {
        ARY db;
        TRSACT_load_pass(dir.path.c_str(), &C, k, sum, lines, &db);
      },
      "TRSACT_load:file open error " + dir.path + "\n");
  free(perm);
  ARY_end(&C);
}

// ---------------------------------------------------------------------------------------------
// Databases built by hand

// A database over rows with its own item storage; head defaults to the row's position, weight
// to 1. Each list is the row followed by the sentinel n.
struct test_db {
  std::vector<int> storage;
  ARY db;
  test_db(const rows_t& rows, int n, std::vector<int> weights = {}, std::vector<int> heads = {}) {
    size_t total = 0;
    for (auto& r : rows) total += r.size() + 1;
    storage.resize(total);  // exact, so a read past the last list is caught
    ARY_init(&db, static_cast<int>(sizeof(QUEUE)));
    // Without rows there is no highest index to ask for, so the call is skipped and the database
    // stays at used 0.
    if (!rows.empty()) ARY_exp(&db, static_cast<int>(rows.size()) - 1);
    size_t at = 0;
    for (size_t t = 0; t < rows.size(); t++) {
      QUEUE& q = recs()[t];
      // The lists point into storage, which therefore must not be resized once the first pointer
      // has been set. This is why the total size is computed beforehand, with one extra entry per
      // row for its sentinel.
      q.q = storage.data() + at;
      q.tail = static_cast<int>(rows[t].size());
      q.limit = weights.empty() ? 1 : weights[t];
      // By default head remembers the position a record started at. Merging and sorting move whole
      // records, so heads() later tells which records survived and where they went.
      q.head = heads.empty() ? static_cast<int>(t) : heads[t];
      for (int x : rows[t]) storage[at++] = x;
      storage[at++] = n;
    }
  }
  // A copy would hold list pointers into the other object's storage, and both destructors would
  // end the same record array.
  test_db(const test_db&) = delete;
  // Only the record array is ended. The items belong to the vector, so the list pointer of slot 0
  // must not be freed here, unlike in a database made by the loader or a builder.
  ~test_db() { ARY_end(&db); }
  QUEUE* recs() const { return ORX_recs(&db); }
  rows_t rows() const {
    rows_t out;
    for (int t = 0; t < db.used; t++) out.emplace_back(recs()[t].q, recs()[t].q + recs()[t].tail);
    return out;
  }
  std::vector<int> weights() const {
    std::vector<int> out;
    for (int t = 0; t < db.used; t++) out.push_back(recs()[t].limit);
    return out;
  }
  std::vector<int> heads() const {
    std::vector<int> out;
    for (int t = 0; t < db.used; t++) out.push_back(recs()[t].head);
    return out;
  }
  bool sentinels(int n) const {
    for (int t = 0; t < db.used; t++)
      if (recs()[t].q[recs()[t].tail] != n) return false;
    return true;
  }
};

// The merge work areas for n items and T0 records, released at the end of the scope.
struct work_areas {
  int n;
  work_areas(int items, int T0) : n(items) {
    // The init call receives only a database, so the number of items has to be in this global
    // before it runs.
    ORX_nitems = n;
    ARY sized;
    ARY_init(&sized, static_cast<int>(sizeof(QUEUE)));
    // Only the size is set and no record exists behind it. The init needs T0 to size the link
    // tables, so nothing has to be filled in.
    sized.used = T0;
    TRSACT_shrink_buf = TRSACT_shurink_init(&sized);
  }
  ~work_areas() {
    free(TRSACT_shrink_buf);
    TRSACT_shrink_buf = nullptr;
    QUEUE_end(&TRSACT_shrink_queue);
  }
  ::testing::AssertionResult clean() const {
    // The buffer starts with two head tables of n + 1 entries each, one entry per item and one for
    // the sentinel n. With n = 5 these are the entries 0 to 11. Each merge must leave them at -1
    // and the queue empty, because the next merge relies on finding them so and does not get fresh
    // areas.
    for (int i = 0; i <= 2 * n + 1; i++)
      if (TRSACT_shrink_buf[i] != -1)
        return ::testing::AssertionFailure() << "head entry " << i << " is "
                                             << TRSACT_shrink_buf[i];
    if (TRSACT_shrink_queue.head != 0 || TRSACT_shrink_queue.tail != 0)
      return ::testing::AssertionFailure() << "queue head/tail not 0";
    if (TRSACT_shrink_queue.limit != n) return ::testing::AssertionFailure() << "limit not n";
    return ::testing::AssertionSuccess();
  }
};

TEST(ShurinkInit, WorkAreasStartClean) {
  work_areas w(5, 7);
  EXPECT_TRUE(w.clean());
  EXPECT_EQ(TRSACT_check_work_areas(), nullptr);
  // The checker is shown one fault at a time and each is undone before the next. Otherwise the
  // head table message would hide the one about the queue.
  TRSACT_shrink_buf[11] = 3;  // the last entry of head table 1
  EXPECT_STREQ(TRSACT_check_work_areas(), "a head table entry is not -1");
  TRSACT_shrink_buf[11] = -1;
  TRSACT_shrink_queue.tail = 1;
  EXPECT_STREQ(TRSACT_check_work_areas(), "the merge queue's head or tail is not 0");
  TRSACT_shrink_queue.tail = 0;
  EXPECT_EQ(TRSACT_shrink_T0, 7);
  // The whole buffer is writable: (n + 2 T0 + 2) * 2 entries.
  for (int i = 0; i < (5 + 14 + 2) * 2; i++) TRSACT_shrink_buf[i] = 0;
  for (int i = 0; i <= 2 * 5 + 1; i++) TRSACT_shrink_buf[i] = -1;
  for (int i = 0; i <= 2 * 5 + 2; i++) TRSACT_shrink_queue.q[i] = 0;
}

// ---------------------------------------------------------------------------------------------
// Merge of identical transactions

struct merge_case {
  const char* name;
  int n;
  rows_t rows;
  std::vector<int> weights;  // before; empty for all 1
  rows_t after;
  std::vector<int> after_weights;
  std::vector<int> survivors;  // original positions (kept in head)
};

// The survivor depends on the length of the list: the last record of a set stays when the length
// is even, the first when it is odd. In "mixed sets" {0, 2} stands at 0, 2 and 5 and keeps 5 with
// weight 3, while {1} stands at 1 and 4 and keeps 1 with weight 2. Survivors stay in order of
// position.
const merge_case merge_cases[] = {
    {"three equal pairs keep the last", 2, {{0, 1}, {0, 1}, {0, 1}}, {}, {{0, 1}}, {3}, {2}},
    {"three equal singles keep the first", 1, {{0}, {0}, {0}}, {}, {{0}}, {3}, {0}},
    {"three equal triples keep the first", 3, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {},
     {{0, 1, 2}}, {3}, {0}},
    {"four equal pairs keep the last", 2, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, {}, {{0, 1}}, {4},
     {3}},
    {"mixed sets", 3, {{0, 2}, {1}, {0, 2}, {0, 1}, {1}, {0, 2}}, {}, {{1}, {0, 1}, {0, 2}},
     {2, 1, 3}, {1, 3, 5}},
    {"the worked example", 4, {{0, 1}, {2}, {0, 1}, {2}, {0, 1, 3}}, {}, {{2}, {0, 1}, {0, 1, 3}},
     {2, 2, 1}, {1, 2, 4}},
    {"a prefix is not equal", 3, {{0, 1}, {0, 1, 2}}, {}, {{0, 1}, {0, 1, 2}}, {1, 1}, {0, 1}},
    {"all distinct are kept", 3, {{0}, {1}, {2}}, {}, {{0}, {1}, {2}}, {1, 1, 1}, {0, 1, 2}},
    {"weights add up", 2, {{1}, {0, 1}, {1}}, {2, 1, 5}, {{1}, {0, 1}}, {7, 1}, {0, 1}},
    {"repeated items compare copy by copy", 1, {{0, 0}, {0}, {0, 0}}, {}, {{0}, {0, 0}}, {1, 2},
     {1, 2}},
    {"one record", 2, {{0, 1}}, {}, {{0, 1}}, {1}, {0}},
    {"no record", 2, {}, {}, {}, {}, {}},
};

TEST(MergeSame, TableOfCases) {
  for (const merge_case& c : merge_cases) {
    SCOPED_TRACE(c.name);
    work_areas w(c.n, static_cast<int>(c.rows.size()));
    test_db d(c.rows, c.n, c.weights);
    TRSACT_merge_same(&d.db);
    EXPECT_EQ(d.rows(), c.after);
    EXPECT_EQ(d.weights(), c.after_weights);
    // Heads were set to the starting positions, so this tells apart survivors whose items and
    // weights would look the same.
    EXPECT_EQ(d.heads(), c.survivors);
    EXPECT_TRUE(d.sentinels(c.n));
    EXPECT_TRUE(w.clean());
  }
}

// Random rows over n items, ascending, repeats allowed.
rows_t random_rows(std::mt19937& rng, int n, int T, int max_len) {
  rows_t rows(static_cast<size_t>(T));
  for (auto& r : rows) {
    // Lengths run from 1 to max_len, so there is no empty row. Few items and short rows make equal
    // lists frequent, which is what the merge tests need.
    int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_len));
    for (int i = 0; i < len; i++) r.push_back(static_cast<int>(rng() % static_cast<unsigned>(n)));
    std::sort(r.begin(), r.end());
  }
  return rows;
}

TEST(MergeSame, RandomDatabasesMatchTheSurvivorRule) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    int n = 1 + static_cast<int>(rng() % 4);
    int T = static_cast<int>(rng() % 30);
    rows_t rows = random_rows(rng, n, T, 4);
    std::vector<int> weights;
    for (int t = 0; t < T; t++) weights.push_back(1 + static_cast<int>(rng() % 3));
    // Brute force: one survivor per set of equal lists, the last when the length is even and
    // the first when it is odd, carrying the set's total weight; survivors in position order.
    std::map<std::vector<int>, std::vector<int>> sets;
    // Positions are added in increasing order, so the front of each group is its first record and
    // the back its last.
    for (int t = 0; t < T; t++) sets[rows[t]].push_back(t);
    std::vector<int> total(static_cast<size_t>(T), 0), keep;
    for (auto& [list, members] : sets) {
      int s = list.size() % 2 == 0 ? members.back() : members.front();
      for (int m : members) total[s] += weights[m];
      keep.push_back(s);
    }
    // The map yields the groups in order of their lists, whereas the merge leaves survivors in
    // order of position.
    std::sort(keep.begin(), keep.end());
    rows_t want_rows;
    std::vector<int> want_weights;
    for (int s : keep) {
      want_rows.push_back(rows[s]);
      want_weights.push_back(total[s]);
    }
    work_areas w(n, T + static_cast<int>(rng() % 3));  // link tables may be larger than needed
    test_db d(rows, n, weights);
    TRSACT_merge_same(&d.db);
    SCOPED_TRACE(round);
    ASSERT_EQ(d.heads(), keep);
    ASSERT_EQ(d.rows(), want_rows);
    ASSERT_EQ(d.weights(), want_weights);
    ASSERT_TRUE(w.clean());
  }
}

// ---------------------------------------------------------------------------------------------
// The refinement as the search's merges use it

using call = std::tuple<int, int, int>;  // (e, m, pos)

std::vector<call> refine_calls(test_db& d, int stop) {
  std::vector<call> calls;
  QUEUE* recs = d.recs();
  // Each call names a survivor e, a record m equal to it up to the stop item, and pos, the index
  // just after that item. The callback moves the weight from m to e. A weight of 0 marks m as
  // merged; the refinement itself removes nothing, that is left to TRSACT_compact.
  TRSACT_refine(recs, d.db.used, stop, [&](int e, int m, int pos) {
    calls.emplace_back(e, m, pos);
    recs[e].limit += recs[m].limit;
    recs[m].limit = 0;
  });
  return calls;
}

TEST(Refine, MergesNearestFirstAndShorterSetsFirst) {
  struct refine_case { const char* name; int n; rows_t rows; std::vector<call> calls; };
  // With the stop at n the lists must agree up to the sentinel, so pos is the length plus one. In
  // the worked example {2} at 1 and 3 has odd length and gives (1, 3, 2), then {0, 1} at 0 and 2
  // has even length and gives (2, 0, 3). {0, 1, 3} has no equal and causes no call.
  const refine_case cases[] = {
      {"three equal pairs: survivor 2, then 1 and 0", 2, {{0, 1}, {0, 1}, {0, 1}},
       {{2, 1, 3}, {2, 0, 3}}},
      {"three equal singles: survivor 0, then 1 and 2", 1, {{0}, {0}, {0}}, {{0, 1, 2}, {0, 2, 2}}},
      {"the worked example", 4, {{0, 1}, {2}, {0, 1}, {2}, {0, 1, 3}}, {{1, 3, 2}, {2, 0, 3}}},
      {"all distinct", 3, {{0}, {1}, {2}, {0, 1}}, {}},
      {"two sets of one length: the set whose first item was met first", 2, {{0}, {1}, {0}, {1}},
       {{0, 2, 2}, {1, 3, 2}}},
  };
  for (const refine_case& c : cases) {
    SCOPED_TRACE(c.name);
    work_areas w(c.n, static_cast<int>(c.rows.size()));
    test_db d(c.rows, c.n);
    EXPECT_EQ(refine_calls(d, c.n), c.calls);
    EXPECT_TRUE(w.clean());
  }
}

TEST(Refine, RandomRunsFollowTheMergeOrder) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    int n = 1 + static_cast<int>(rng() % 3);
    int T = static_cast<int>(rng() % 25);
    rows_t rows = random_rows(rng, n, T, 3);
    work_areas w(n, T);
    test_db d(rows, n);
    std::vector<call> calls = refine_calls(d, n);
    ASSERT_TRUE(w.clean());
    // Groups the calls by survivor while keeping their order, so that the order of merging within
    // each set can be checked after the loop.
    std::map<int, std::vector<int>> merged_into;
    int last_pos = 0;
    for (auto& [e, m, pos] : calls) {
      ASSERT_EQ(rows[e], rows[m]);
      ASSERT_EQ(pos, static_cast<int>(rows[e].size()) + 1);
      ASSERT_GE(pos, last_pos);  // shorter sets before longer ones
      last_pos = pos;
      merged_into[e].push_back(m);
    }
    for (auto& [e, ms] : merged_into) {
      // even length: survivor last, merged in decreasing position; odd: the reverse
      bool even = rows[e].size() % 2 == 0;
      std::vector<int> order = ms;
      if (even) std::sort(order.rbegin(), order.rend()); else std::sort(order.begin(), order.end());
      ASSERT_EQ(ms, order);
      // Together with the sorted order this means the records nearest to the survivor are merged
      // first: downwards from the last record for even lengths, upwards from the first for odd
      // ones.
      for (int m : ms) ASSERT_TRUE(even ? m < e : m > e);
    }
  }
}

TEST(Refine, StopsFollowingARecordOnceItIsAloneInItsRun) {
  // Positions a lone record would be read at hold a value far outside every table.
  const int n = 4, P = INT_MIN;
  // Records 0 and 1 share the item 0 and part at the second item, record 2 is alone from its first
  // item, and records 3 and 4 are equal. Each P lies beyond the place where its record became
  // alone. Used as an index into a head table, it would point far outside.
  std::vector<int> storage = {0, 1, P, P, n,  //
                              0, 2, P, P, n,  //
                              3, P, P, n,     //
                              1, 2, n,        //
                              1, 2, n};
  const int starts[] = {0, 5, 10, 14, 17};
  const int tails[] = {4, 4, 3, 2, 2};
  work_areas w(n, 5);
  ARY db;
  ARY_init(&db, static_cast<int>(sizeof(QUEUE)));
  ARY_exp(&db, 4);
  for (int t = 0; t < 5; t++) ORX_recs(&db)[t] = {t, tails[t], 1, storage.data() + starts[t]};
  std::vector<call> calls;
  TRSACT_refine(ORX_recs(&db), 5, n, [&](int e, int m, int pos) { calls.emplace_back(e, m, pos); });
  // Only the two lists {1, 2} merge: even length, so the last record survives, and pos is 2 + 1 =
  // 3.
  EXPECT_EQ(calls, (std::vector<call>{{4, 3, 3}}));
  EXPECT_TRUE(w.clean());
  ARY_end(&db);
}

// The lower-part merge: runs agree up to and including item; the survivor keeps the items above
// item that every merged record holds, copy by copy.
void intersect_merge(QUEUE* recs, int n, int e, int m, int pos) {
  // The weight moves over completely, so the total stays the same and the 0 left in m lets the
  // compaction drop it.
  recs[e].limit += recs[m].limit;
  recs[m].limit = 0;
  int* a = recs[e].q;
  const int* b = recs[m].q;
  int out = pos, j = pos;
  // Walks both ascending upper parts together. The skip in b needs no bound of its own, because b
  // ends with n and a[i] is below n. A match uses up one copy in b: 3, 3, 4 against 3, 4, 4 gives
  // 3, 4. As out never passes i, no item of a is overwritten before it is read.
  for (int i = pos; a[i] != n; i++) {
    while (b[j] < a[i]) j++;
    if (b[j] == a[i]) {
      a[out++] = a[i];
      j++;
    }
  }
  // The list may have become shorter, so it needs a new sentinel at its new end. With nothing in
  // common above the item, out is still pos and the list ends right after the item.
  a[out] = n;
  recs[e].tail = out;
}

TEST(Refine, StopAtAnItemMergesLowerEqualRecords) {
  struct lower_case {
    const char* name;
    int n;
    int item;
    rows_t rows;
    std::vector<int> weights;
    rows_t after;
    std::vector<int> after_weights;
  };
  // In the worked example the records 0, 2 and 3 agree on {0, 2, 3}. Above the item 3 they hold 5
  // 6, 5 7 and 4 5 6, with only 5 in common, so {0, 2, 3, 5} remains with weight 1 + 3 + 4 = 8. In
  // the last case the two equal lists {0, 1} stay apart, because they end without ever reaching
  // the item 2.
  const lower_case cases[] = {
      {"the worked example", 8, 3, {{0, 2, 3, 5, 6}, {1, 3, 6}, {0, 2, 3, 5, 7}, {0, 2, 3, 4, 5, 6}},
       {1, 2, 3, 4}, {{1, 3, 6}, {0, 2, 3, 5}}, {2, 8}},
      {"disjoint upper parts end right after the item", 6, 1, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4, 5}},
       {1, 1, 1}, {{0, 1}}, {3}},
      {"repeated items are matched copy by copy", 5, 1, {{0, 1, 3, 3, 4}, {0, 1, 3, 4, 4}}, {1, 1},
       {{0, 1, 3, 4}}, {2}},
      {"the item first: nothing below it, the last survives", 4, 0, {{0, 1}, {0, 1, 2}, {0, 3}},
       {1, 1, 1}, {{0}}, {3}},
      {"records without the item are left alone", 4, 2, {{0, 2, 3}, {0, 1}, {0, 1}}, {1, 1, 1},
       {{0, 2, 3}, {0, 1}, {0, 1}}, {1, 1, 1}},
  };
  for (const lower_case& c : cases) {
    SCOPED_TRACE(c.name);
    work_areas w(c.n, static_cast<int>(c.rows.size()));
    test_db d(c.rows, c.n, c.weights);
    QUEUE* recs = d.recs();
    TRSACT_refine(recs, d.db.used, c.item,
                  [&](int e, int m, int pos) { intersect_merge(recs, c.n, e, m, pos); });
    // TRSACT_compact returns the number of records kept and leaves used alone, so the caller has
    // to store it before reading the rows.
    d.db.used = TRSACT_compact(&d.db);
    EXPECT_EQ(d.rows(), c.after);
    EXPECT_EQ(d.weights(), c.after_weights);
    EXPECT_TRUE(d.sentinels(c.n));
    EXPECT_TRUE(w.clean());
  }
}

TEST(Refine, NeverReadsAListAtOrBeyondPosAfterItsRecordWasHandedOver) {
  // A merge that overwrites both lists from pos on with values outside every table must not
  // change which merges happen: the refinement has no business reading them.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    int n = 2 + static_cast<int>(rng() % 4);
    int item = static_cast<int>(rng() % static_cast<unsigned>(n));
    int T = static_cast<int>(rng() % 25);
    rows_t rows = random_rows(rng, n, T, 4);
    // Adding the item to each row puts all records within reach of a merge at that item. A row
    // that held it already now holds one copy more, so repeats of the stop item are covered too.
    if (round % 2) {  // lower-part merges: every record holds item
      for (auto& r : rows) {
        r.push_back(item);
        std::sort(r.begin(), r.end());
      }
    }
    int stop = round % 2 ? item : n;
    work_areas w(n, T);
    // Both databases start from the same rows and use the same work areas one after the other.
    // That works only because the first run leaves the areas as it found them.
    test_db plain(rows, n), scribbled(rows, n);
    std::vector<call> expected = refine_calls(plain, stop);
    std::vector<call> calls;
    QUEUE* recs = scribbled.recs();
    TRSACT_refine(recs, T, stop, [&](int e, int m, int pos) {
      calls.emplace_back(e, m, pos);
      // Both lists are overwritten, the survivor's as well, up to and including the sentinel. When
      // the stop is n, pos lies already behind the sentinel and nothing is written, so the damage
      // is done in the rounds that stop at an item.
      for (int t : {e, m})
        for (int i = pos; i <= recs[t].tail; i++) recs[t].q[i] = INT_MIN + i;
    });
    ASSERT_EQ(calls, expected);
    ASSERT_TRUE(w.clean());
  }
}

TEST(Compact, MovesPositiveWeightsToTheFrontWholeAndInOrder) {
  // The heads 10 to 14 differ from the positions, so a record that was moved only in part, say
  // with its weight but not its head, would be noticed.
  test_db d({{0}, {1}, {2}, {3}, {4}}, 5, {0, 3, 0, 1, 2}, {10, 11, 12, 13, 14});
  EXPECT_EQ(TRSACT_compact(&d.db), 3);
  EXPECT_EQ(d.db.used, 5);  // left for the caller
  d.db.used = 3;
  EXPECT_EQ(d.rows(), (rows_t{{1}, {3}, {4}}));
  EXPECT_EQ(d.weights(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(d.heads(), (std::vector<int>{11, 13, 14}));
}

// ---------------------------------------------------------------------------------------------
// Order by length

TEST(SortSize, DecreasingLengthThenDecreasingPosition) {
  struct sort_case { const char* name; int n; rows_t rows; std::vector<int> order; };
  // Among records of one length the later position comes first. The mixed case has length 3 at 1
  // and 4, length 2 at 3 and length 1 at 0 and 2, which gives 4, 1, 3, 2, 0. In the last case the
  // work buffer has (1 + 12 + 2) * 2 = 30 entries and the shortest list has 31 items, so a length
  // cannot serve as an index into it.
  const sort_case cases[] = {
      {"the merged example", 3, {{1}, {0, 1}, {0, 2}}, {2, 1, 0}},
      {"distinct singles are reversed", 3, {{0}, {1}, {2}}, {2, 1, 0}},
      {"mixed lengths", 4, {{0}, {0, 1, 2}, {1}, {0, 1}, {1, 2, 3}}, {4, 1, 3, 2, 0}},
      {"records longer than 2n + 1", 1, {{0, 0, 0, 0, 0}, {0}, {0, 0}, {0, 0, 0, 0, 0, 0, 0}},
       {3, 0, 2, 1}},
      {"one record", 2, {{0, 1}}, {0}},
      {"no record", 2, {}, {}},
      {"lengths beyond the whole work buffer", 1,
       {std::vector<int>(31, 0), std::vector<int>(36, 0), std::vector<int>(32, 0),
        std::vector<int>(35, 0), std::vector<int>(33, 0), std::vector<int>(34, 0)},
       {1, 3, 5, 4, 2, 0}},
  };
  for (const sort_case& c : cases) {
    SCOPED_TRACE(c.name);
    work_areas w(c.n, static_cast<int>(c.rows.size()));
    test_db d(c.rows, c.n);
    TRSACT_sort_size(&d.db);
    EXPECT_EQ(d.heads(), c.order);
    rows_t want;
    for (int t : c.order) want.push_back(c.rows[static_cast<size_t>(t)]);
    EXPECT_EQ(d.rows(), want);
    EXPECT_TRUE(w.clean());
  }
}

TEST(Preparation, MergeThenSortOnTheMixedExample) {
  work_areas w(3, 6);
  test_db d({{0, 2}, {1}, {0, 2}, {0, 1}, {1}, {0, 2}}, 3);
  TRSACT_merge_same(&d.db);
  TRSACT_sort_size(&d.db);
  // The merge leaves {1}, {0, 1}, {0, 2} with the weights 2, 1, 3. The sort then puts the two
  // pairs first, the later one ahead, and the weights have to travel with their records.
  EXPECT_EQ(d.rows(), (rows_t{{0, 2}, {0, 1}, {1}}));
  EXPECT_EQ(d.weights(), (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(w.clean());
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

TEST(SparseAdjmat, BitmapsForRecordsOfAtLeastNOver300Items) {
  struct bitmap_case { const char* name; int n; rows_t rows; std::vector<bool> has; };
  // A record gets a bitmap when its length times 300 is at least n. With 600 items that takes two
  // items, so both single-item records go without; with 299 items one item is enough.
  const bitmap_case cases[] = {
      {"below 300 items every record", 299, {{0}, {5, 298}, {31, 32, 33}}, {true, true, true}},
      {"600 items: one item is too short", 600, {{0}, {0, 599}, {7}, {1, 2, 3}},
       {false, true, false, true}},
  };
  for (const bitmap_case& c : cases) {
    SCOPED_TRACE(c.name);
    ORX_nitems = c.n;
    test_db d(c.rows, c.n);
    BARRAY* BA = TRSACT_sparse_adjmat(&d.db);
    for (size_t t = 0; t < c.rows.size(); t++) {
      SCOPED_TRACE(t);
      if (!c.has[t]) {
        // A null pointer is how a record without a bitmap is recognised, so readers have to test
        // it before testing a bit.
        EXPECT_EQ(BA[t].a, nullptr);
        continue;
      }
      ASSERT_NE(BA[t].a, nullptr);
      EXPECT_EQ(BA[t].nbits, c.n);
      for (int b = 0; b < c.n; b++) {
        bool want = std::count(c.rows[t].begin(), c.rows[t].end(), b) > 0;
        ASSERT_EQ(BARRAY_test(&BA[t], b), want) << "bit " << b;
      }
      for (int w = 0; w < BARRAY_words(c.n); w++) {
        // The mask covers the bits of the last word from n upwards: with n = 299 the word 9 uses
        // 11 bits and the other 21 must be zero. When n is a multiple of 32 there are no spare
        // bits, and the shift by 0 would wrongly cover the whole word, hence the test.
        uint32_t spare = c.n % 32 && w == BARRAY_words(c.n) - 1 ? ~0u << (c.n % 32) : 0;
        EXPECT_EQ(BA[t].a[w] & spare, 0u) << "bits beyond n in word " << w;
      }
    }
    TRSACT_adjmat_free(BA, d.db.used);
  }
}

// ---------------------------------------------------------------------------------------------
// Conditional builders

// ORX_occ with n records whose counts (limit) are given; released at the end of the scope.
struct occ_counts {
  explicit occ_counts(const std::vector<int>& counts) {
    ARY_init(&ORX_occ, static_cast<int>(sizeof(QUEUE)));
    ARY_exp(&ORX_occ, static_cast<int>(counts.size()) - 1);
    // The builders read the count of item i from the limit of record i. The list pointers stay
    // null, so a test that has occurrence lists filled must first supply room for them.
    for (size_t i = 0; i < counts.size(); i++) ORX_recs(&ORX_occ)[i] = {0, 0, counts[i], nullptr};
    ORX_nitems = static_cast<int>(counts.size());
  }
  // Ends the record array only; lists that a test attached to the items remain the test's own.
  ~occ_counts() { ARY_end(&ORX_occ); }
};

// An occurrence list holding the given positions.
struct occ_list {
  std::vector<int> entries;
  QUEUE q;
  explicit occ_list(std::vector<int> e) : entries(std::move(e)) {
    entries.push_back(-7);  // never read: the builders stop at tail
    // Set after the extra entry has been added, because push_back may move the vector's buffer.
    // Tail leaves that entry out.
    q = {0, static_cast<int>(entries.size()) - 1, 0, entries.data()};
  }
};

// A built database read back and released (record array and item buffer).
struct built {
  rows_t rows;
  std::vector<int> weights, heads;
  // What the builder returned: the number of ints put into the item buffer, sentinels included.
  int written = 0;
  bool has_records = false;
  bool slot0_is_buffer = false;
  bool sentinels = true;
};

built read_and_release(ARY* nd, int written, int n) {
  built b;
  b.written = written;
  b.has_records = nd->h != nullptr;
  QUEUE* r = ORX_recs(nd);
  // Slot 0 gives the buffer even when no record was kept, so it can be freed in that case as well.
  int* buffer = b.has_records ? r[0].q : nullptr;
  int* expected_q = buffer;
  b.slot0_is_buffer = true;
  for (int t = 0; t < nd->used; t++) {
    // Each list has to start right after the sentinel of the one before it, without a gap. The
    // first one has to start at the buffer itself.
    if (r[t].q != expected_q) b.slot0_is_buffer = false;  // lists follow one another
    b.rows.emplace_back(r[t].q, r[t].q + r[t].tail);
    b.weights.push_back(r[t].limit);
    b.heads.push_back(r[t].head);
    b.sentinels = b.sentinels && r[t].q[r[t].tail] == n;
    expected_q = r[t].q + r[t].tail + 1;
  }
  // The end reached by walking the lists must match the size the builder returned. With no record
  // kept both are 0.
  if (buffer) b.slot0_is_buffer = b.slot0_is_buffer && static_cast<int>(expected_q - buffer) == written;
  free(buffer);
  ARY_end(nd);
  return b;
}

const rows_t kBuilderRows = {{0, 2, 3, 5}, {1, 2}, {0, 1, 2, 3, 4, 5, 6}, {4}, {2, 3, 4}, {6, 7},
                             {0}};
const std::vector<int> kBuilderCounts = {1, 0, 1, 1, 1, 0, 1, 1, 1, 1};  // n = 10

TEST(MkFreqTrsact, WorkedExampleKeepsPositiveCountsUpToTheBound) {
  occ_counts counts(kBuilderCounts);
  test_db src(kBuilderRows, 10, {1, 2, 3, 4, 5, 6, 7}, {100, 101, 102, 103, 104, 105, 106});
  occ_list list({0, 1, 2, 3, 4, 5, 6});
  ARY nd;
  // Items 1 and 5 have count 0 and items above 4 are cut off, so {0, 2, 3, 5} becomes {0, 2, 3}
  // and {1, 2} becomes {2}. {6, 7} starts above the bound and leaves no record. The lists with
  // their sentinels take 4 + 2 + 5 + 2 + 4 + 2 = 19 ints, the size passed in.
  int written = TRSACT_mk_freq_trsact(&list.q, &nd, &src.db, 19, 4);
  EXPECT_EQ(nd.cap, 7);  // one slot per listed record
  built b = read_and_release(&nd, written, 10);
  EXPECT_EQ(b.written, 19);
  EXPECT_EQ(b.rows, (rows_t{{0, 2, 3}, {2}, {0, 2, 3, 4}, {4}, {2, 3, 4}, {0}}));
  EXPECT_EQ(b.weights, (std::vector<int>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(b.heads, (std::vector<int>{100, 101, 102, 103, 104, 106}));
  EXPECT_TRUE(b.sentinels);
  EXPECT_TRUE(b.slot0_is_buffer);
}

TEST(MkFreqTrsactFill, BuildsTheSameDatabaseAndFillsTheListsOfItsItems) {
  occ_counts counts(kBuilderCounts);
  // Room for nine entries per item, more than the seven records can need. All start at -1, so a
  // write past the end of a list can be seen later.
  std::vector<std::vector<int>> storage(10, std::vector<int>(9, -1));
  for (int i = 0; i < 10; i++) ORX_recs(&ORX_occ)[i].q = storage[i].data();
  test_db src(kBuilderRows, 10, {1, 2, 3, 4, 5, 6, 7}, {100, 101, 102, 103, 104, 105, 106});
  occ_list list({0, 1, 2, 3, 4, 5, 6});
  ARY nd;
  int written = TRSACT_mk_freq_trsact_fill(&list.q, &nd, &src.db, 19, 4);
  EXPECT_EQ(nd.cap, 7);
  built b = read_and_release(&nd, written, 10);
  // the records of the plain builder's worked example
  EXPECT_EQ(b.written, 19);
  EXPECT_EQ(b.rows, (rows_t{{0, 2, 3}, {2}, {0, 2, 3, 4}, {4}, {2, 3, 4}, {0}}));
  EXPECT_EQ(b.weights, (std::vector<int>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(b.heads, (std::vector<int>{100, 101, 102, 103, 104, 106}));
  EXPECT_TRUE(b.sentinels);
  EXPECT_TRUE(b.slot0_is_buffer);
  // each item's list: the new records that hold it, in increasing order, as a fill of the
  // built database would leave it; nothing for item 1 (count 0) nor above the bound
  const std::vector<std::vector<int>> expected = {{0, 2, 5}, {}, {0, 1, 2, 4}, {0, 2, 4},
                                                  {2, 3, 4}, {}, {}, {}, {}, {}};
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    // The lists hold positions in the new database and not in the source. The record {0} was at 6
    // and is now at 5, since {6, 7} was dropped, so the list of item 0 is 0, 2, 5.
    const QUEUE& o = ORX_recs(&ORX_occ)[i];
    EXPECT_EQ(std::vector<int>(o.q, o.q + o.tail), expected[i]);
    EXPECT_EQ(storage[i][static_cast<size_t>(o.tail)], -1);  // nothing written past the end
  }
}

TEST(MkFreqTrsactFull, WorkedExampleLeavesOutRecordsStartingAboveTheFirstLimit) {
  occ_counts counts(kBuilderCounts);
  test_db src(kBuilderRows, 10, {1, 2, 3, 4, 5, 6, 7}, {100, 101, 102, 103, 104, 105, 106});
  occ_list list({0, 1, 2, 3, 4, 5, 6});
  ARY nd;
  // The two limits do different work: a record must start at 3 or below to be taken, and its items
  // are kept up to 8. So {4} and {6, 7} are left out, while the long record keeps its 6. The size
  // is 4 + 2 + 6 + 4 + 2 = 18.
  int written = TRSACT_mk_freq_trsact_full(&list.q, &nd, &src.db, 18, 3, 8);
  built b = read_and_release(&nd, written, 10);
  EXPECT_EQ(b.written, 18);
  EXPECT_EQ(b.rows, (rows_t{{0, 2, 3}, {2}, {0, 2, 3, 4, 6}, {2, 3, 4}, {0}}));
  EXPECT_EQ(b.weights, (std::vector<int>{1, 2, 3, 5, 7}));
  EXPECT_TRUE(b.sentinels);
  EXPECT_TRUE(b.slot0_is_buffer);
}

TEST(Builders, EmptyBuilds) {
  occ_counts counts(kBuilderCounts);
  test_db src(kBuilderRows, 10);
  struct empty_case { const char* name; std::vector<int> list; bool full; int first; int last; };
  const empty_case cases[] = {
      {"small: every listed record starts above the bound", {3, 5}, false, 9, 2},
      {"full: every listed record starts above the first limit", {3, 5}, true, 3, 8},
      {"small: listed records hold only zero counts", {1}, false, 9, 1},
  };
  for (const empty_case& c : cases) {
    SCOPED_TRACE(c.name);
    occ_list list(c.list);
    ARY nd;
    int written = c.full ? TRSACT_mk_freq_trsact_full(&list.q, &nd, &src.db, 0, c.first, c.last)
                         : TRSACT_mk_freq_trsact(&list.q, &nd, &src.db, 0, c.last);
    EXPECT_EQ(nd.used, 0);
    // A list that names records gets its arrays before it is known whether any item will be kept.
    // The database is then empty but still has to be released, unlike the one from an empty list
    // below, which has no array at all.
    ASSERT_NE(nd.h, nullptr);
    built b = read_and_release(&nd, written, 10);
    EXPECT_EQ(b.written, 0);
    EXPECT_TRUE(b.slot0_is_buffer);  // slot 0 still points at the buffer, which is released
  }
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full: empty list" : "small: empty list");
    occ_list list({});
    ARY nd;
    int written = full ? TRSACT_mk_freq_trsact_full(&list.q, &nd, &src.db, 0, 9, 9)
                       : TRSACT_mk_freq_trsact(&list.q, &nd, &src.db, 0, 9);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(nd.used, 0);
    EXPECT_EQ(nd.h, nullptr);
  }
}

TEST(Builders, RandomBuildsMatchAWalkOfOneItemAtATime) {
  // Lengths 0 to 13 put the bound at every place of the five-item walk.
  std::mt19937 rng(314);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    int n = 3 + static_cast<int>(rng() % 12);
    std::vector<int> cnt(static_cast<size_t>(n));
    // Counts run from -1 to 2. Negative ones must be treated like 0, since only a positive count
    // keeps an item.
    for (int& c : cnt) c = static_cast<int>(rng() % 3) - (rng() % 4 == 0 ? 1 : 0);
    occ_counts counts(cnt);
    int T = 1 + static_cast<int>(rng() % 10);
    rows_t rows(static_cast<size_t>(T));
    for (auto& r : rows) {
      int len = static_cast<int>(rng() % 14);
      for (int i = 0; i < len; i++) r.push_back(static_cast<int>(rng() % static_cast<unsigned>(n)));
      std::sort(r.begin(), r.end());
    }
    std::vector<int> weights, heads;
    for (int t = 0; t < T; t++) {
      weights.push_back(1 + t);
      heads.push_back(50 + t);
    }
    test_db src(rows, n, weights, heads);
    std::vector<int> positions;
    for (int t = 0; t < T; t++)
      if (rng() % 4) positions.push_back(t);
    // An empty list makes the builders return no array at all; that case has its own test, so at
    // least one position is given here.
    if (positions.empty()) positions.push_back(0);
    int last = static_cast<int>(rng() % static_cast<unsigned>(n));
    // Runs from -1 to n - 1. With -1 no record can start low enough, so the full builder has to
    // return an empty database.
    int first = static_cast<int>(rng() % static_cast<unsigned>(n + 1)) - 1;
    for (bool full : {false, true}) {
      rows_t want;
      std::vector<int> want_w, want_h;
      size_t size = 0;
      for (int t : positions) {
        const auto& r = rows[static_cast<size_t>(t)];
        // An empty record shows its sentinel n as its first item. That is above any bound used
        // here, so it is dropped by the same test as the others.
        int first_item = r.empty() ? n : r[0];
        if (first_item > last || (full && first_item > first)) continue;
        std::vector<int> kept;
        for (int x : r) {
          if (x > last) break;
          if (cnt[static_cast<size_t>(x)] > 0) kept.push_back(x);
        }
        if (kept.empty()) continue;
        // Adds up the exact number of ints, sentinels included, because the builders are given the
        // buffer size and must fill exactly that much.
        size += kept.size() + 1;
        want.push_back(kept);
        want_w.push_back(weights[static_cast<size_t>(t)]);
        // The full builder sets the heads to -1, whereas the plain one copies them from the source
        // records.
        want_h.push_back(full ? -1 : heads[static_cast<size_t>(t)]);
      }
      occ_list list(positions);
      ARY nd;
      int written = full ? TRSACT_mk_freq_trsact_full(&list.q, &nd, &src.db, size, first, last)
                         : TRSACT_mk_freq_trsact(&list.q, &nd, &src.db, size, last);
      built b = read_and_release(&nd, written, n);
      ASSERT_EQ(b.written, static_cast<int>(size));
      ASSERT_EQ(b.rows, want);
      ASSERT_EQ(b.weights, want_w);
      ASSERT_EQ(b.heads, want_h);
      ASSERT_TRUE(b.sentinels);
      ASSERT_TRUE(b.slot0_is_buffer);
    }
  }
}

}  // namespace
