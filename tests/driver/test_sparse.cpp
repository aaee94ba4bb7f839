// Sparse item numbers (product codes, database keys): both programs must behave on a file of few
// but large numbers exactly as on the same file with its numbers renumbered 0, 1, 2, ... in
// increasing order, once the renumbered outputs are mapped back, and must not take memory for the
// numbers that do not occur.
//  - Random files over pools of large numbers, of small and large numbers mixed, and of numbers
//    around the size up to which the programs keep a per-number array: the miner (both data
//    types, several thresholds) and the driver (transactions) give the same standard output, exit
//    status and solution or biclique file as on the renumbered file, mapped back.
//  - A file whose first large number is counted apart and later joins the array once enough
//    numbers have been read: the same, at the size where it happens.
//  - The two-line files of one nine-digit number and of 2147483646: the exact bytes, and the peak
//    resident memory of each program, read from wait4, stays small.
//  - 2147483647 and above still end both programs with the out-of-range messages.
//  - Units: item_map against std::map; the driver's transaction passes give every item of a
//    sparse file the list of its rank in the renumbered file, with lists for the data only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "../miner/splitmix.h"
#include "driver_fixture.h"
#include "assembly/item_map.h"
#include "assembly/reader.h"

namespace {

const std::string kMiner = std::string(ORXNEW_DIR) + "/ORXnew";

// A data file with its numbers replaced by their ranks among the distinct numbers of the file;
// every other byte stays. numbers[r] is the number of rank r.
struct renumbered {
  std::string text;
  std::vector<long long> numbers;
};

renumbered renumber(const std::string& text) {
  std::vector<long long> found;
  for (size_t i = 0; i < text.size();) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    long long v = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); i++)
      v = v * 10 + (text[i] - '0');
    found.push_back(v);
  }
  renumbered r;
  r.numbers = found;
  std::sort(r.numbers.begin(), r.numbers.end());
  r.numbers.erase(std::unique(r.numbers.begin(), r.numbers.end()), r.numbers.end());
  std::map<long long, size_t> rank;
  for (size_t j = 0; j < r.numbers.size(); j++) rank[r.numbers[j]] = j;
  size_t next = 0;
  for (size_t i = 0; i < text.size();) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) {
      r.text += text[i++];
      continue;
    }
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) i++;
    r.text += std::to_string(rank[found[next++]]);
  }
  return r;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    if (c == ' ') {
      words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  words.push_back(w);
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); i++) s += (i ? " " : "") + words[i];
  return s;
}

// Maps the items of every line back through numbers: in a solution file ("n x1 .. xn s") the n
// words after the first, in a biclique file the same on every first line of a pair.
std::string map_back(const std::string& bytes, const std::vector<long long>& numbers,
                     bool bicliques) {
  std::string out;
  size_t start = 0, line = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::vector<std::string> words = split(bytes.substr(start, end - start));
    if (!bicliques || line % 2 == 0) {
      size_t n = std::stoul(words[0]);
      for (size_t i = 1; i <= n && i < words.size(); i++)
        words[i] = std::to_string(numbers.at(std::stoul(words[i])));
    }
    out += join(words);
    if (end < bytes.size()) out += '\n';
    start = end + 1;
    line++;
  }
  return out;
}

struct temp_dir {
  std::string path = make_temp_dir();
  ~temp_dir() { remove_tree(path); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    write_file(p, bytes);
    return p;
  }
};

class SparseNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    sparse_dir = make_temp_dir();
    dense_dir = make_temp_dir();
    ASSERT_FALSE(sparse_dir.empty());
    ASSERT_FALSE(dense_dir.empty());
  }
  void TearDown() override {
    remove_tree(sparse_dir);
    remove_tree(dense_dir);
  }

  proc_result miner(const std::string& dir, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {kMiner};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, dir);
  }
  proc_result driver(const std::string& dir, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, dir, ORXNEW_DIR);
  }

  // Runs both programs on text and on its renumbering with the same words and compares.
  void check_same(const std::string& text, const std::string& type, int sup, int size,
                  bool with_driver) {
    renumbered d = renumber(text);
    write_file(sparse_dir + "/d.txt", text);
    write_file(dense_dir + "/d.txt", d.text);
    const std::vector<std::string> words = {"d.txt", type, std::to_string(sup),
                                            std::to_string(size), "s.txt"};
    proc_result a = miner(sparse_dir, words), b = miner(dense_dir, words);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(sparse_dir + "/s.txt"),
              map_back(read_file(dense_dir + "/s.txt"), d.numbers, false));
    if (!with_driver) return;
    const std::vector<std::string> dwords = {"d.txt", "0", std::to_string(sup),
                                             std::to_string(size), "o.txt"};
    a = driver(sparse_dir, dwords);
    b = driver(dense_dir, dwords);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(sparse_dir + "/o.txt"),
              map_back(read_file(dense_dir + "/o.txt"), d.numbers, true));
  }

  std::string sparse_dir, dense_dir;
};

// A pool of distinct numbers of one of the three kinds.
std::vector<long long> make_pool(rng& g, int kind) {
  std::vector<long long> pool;
  int n = g.between(1, 9);
  for (int i = 0; i < n; i++) {
    long long v;
    if (kind == 0) {
      v = static_cast<long long>(g.next() % 2147483647ull);  // 0 .. 2147483646
    } else if (kind == 1) {
      v = g.chance(60) ? g.below(40) : 100000000 + static_cast<long long>(g.next() % 2000000000ull);
    } else {
      static const long long near[] = {1048574, 1048575, 1048576, 1048577, 2097152,
                                       3 << 20, 1 << 30, 2147483646};
      v = g.chance(50) ? near[g.below(8)] : g.below(20);
    }
    pool.push_back(v);
  }
  if (g.chance(20)) pool.push_back(2147483646);
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  return pool;
}

std::string make_text(rng& g, const std::vector<long long>& pool) {
  static const char* const seps[] = {" ", " ", " ", "\t", ",", "-", "  "};
  std::string text;
  int lines = g.between(0, 12);
  for (int l = 0; l < lines; l++) {
    int n = g.between(0, 6);
    for (int i = 0; i < n; i++) {
      if (i) text += seps[g.below(7)];
      text += std::to_string(g.pick(pool));
    }
    text += "\n";
  }
  if (g.chance(20)) text += std::to_string(g.pick(pool)) + " " + std::to_string(g.pick(pool));
  return text;
}

TEST_F(SparseNumbers, SameBytesAsTheRenumberedFileMappedBack) {
  rng g{20261225};
  for (int round = 0; round < 90; round++) {
    const int kind = round % 3;
    std::vector<long long> pool = make_pool(g, kind);
    std::string text = make_text(g, pool);
    const int sup = g.between(1, 3), size = g.between(1, 2);
    const std::string type = g.chance(70) ? "0" : "1";
    SCOPED_TRACE("round " + std::to_string(round) + ", type " + type + ", sup " +
                 std::to_string(sup) + ", size " + std::to_string(size) + ", data:\n" + text);
    check_same(text, type, sup, size, type == "0");
    if (HasFailure()) return;
  }
}

// The first large numbers are counted apart; once enough numbers have been read, a larger one
// makes both programs cover them all with their per-number arrays, taking over the counts
// already made. The result must not show where that happened.
TEST_F(SparseNumbers, LargeNumbersJoinTheArrayWhenTheDataGrows) {
  std::string line;
  for (int x = 0; x < 1000; x++) line += std::to_string(x) + (x < 999 ? " " : "\n");
  std::string text = "1500000 3\n2000000 1500000\n";
  for (int i = 0; i < 1000; i++) text += line;
  text += "1600000 3 2000000\n";
  for (int sup = 1; sup <= 2; sup++) {
    SCOPED_TRACE("sup " + std::to_string(sup));
    check_same(text, "0", sup, 1, true);
  }
}

struct run_case {
  const char* name;
  std::string data;
  std::string miner_out;
  int miner_status;
  std::string solutions;  // the miner's s.txt
  std::string driver_out;
  int driver_status;
  std::string bicliques;  // the driver's o.txt
};

// Peak memory of each program on one run, with the case's bytes checked.
TEST_F(SparseNumbers, TwoLinesOfOneLargeNumberTakeLittleMemory) {
  const run_case cases[] = {
      {"nine digits", "987654321\n987654321\n", "1\n", 1, "1 987654321 2\n",
       "ORXnew d.txt 0 1 1 temp.txt\n1\n#Maximal bicliques: 1\n", 1, "1 987654321 \n2 0 1 \n"},
      {"the largest number allowed", "2147483646\n2147483646\n", "1\n", 1, "1 2147483646 2\n",
       "ORXnew d.txt 0 1 1 temp.txt\n1\n#Maximal bicliques: 1\n", 1, "1 2147483646 \n2 0 1 \n"},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(sparse_dir + "/d.txt", c.data);
    // The same file with the number 1, for the memory any run takes (larger under sanitizers).
    write_file(dense_dir + "/d.txt", "1\n1\n");
    proc_result m = miner(sparse_dir, {"d.txt", "0", "1", "1", "s.txt"});
    proc_result m0 = miner(dense_dir, {"d.txt", "0", "1", "1", "s.txt"});
    EXPECT_EQ(m.out, c.miner_out);
    EXPECT_EQ(m.status, c.miner_status);
    EXPECT_EQ(read_file(sparse_dir + "/s.txt"), c.solutions);
    proc_result d = driver(sparse_dir, {"d.txt", "0", "1", "1", "o.txt"});
    proc_result d0 = driver(dense_dir, {"d.txt", "0", "1", "1", "o.txt"});
    EXPECT_EQ(d.out, c.driver_out);
    EXPECT_EQ(d.status, c.driver_status);
    EXPECT_EQ(read_file(sparse_dir + "/o.txt"), c.bicliques);
    // A per-number array would take gigabytes here; the data needs a few pages.
    const long kLimitKb = 20 * 1024;
    EXPECT_LT(m.peak_rss_kb - m0.peak_rss_kb, kLimitKb / 4) << "miner " << m.peak_rss_kb << " KiB";
    EXPECT_LT(d.peak_rss_kb - d0.peak_rss_kb, kLimitKb / 4) << "driver " << d.peak_rss_kb << " KiB";
#ifndef DRIVER_SANITIZED
    EXPECT_LT(m.peak_rss_kb, kLimitKb);
    EXPECT_LT(d.peak_rss_kb, kLimitKb);
#endif
    EXPECT_GT(m.peak_rss_kb, 0);
    EXPECT_GT(d.peak_rss_kb, 0);
  }
}

TEST_F(SparseNumbers, NumbersFromTwoToTheThirtyFirstMinusOneOnStayOutOfRange) {
  const std::string miner_says = "TRSACT_file_count:number out of range d.txt\n";
  const std::string driver_says = "ORXnew d.txt 0 1 1 temp.txt\n" + miner_says +
                                  "Error: number out of range in file d.txt\n";
  const char* const texts[] = {"2147483647\n", "2147483648\n", "2147483646 5\n2147483647\n",
                               "987654321\n5 2147483648 7\n", "1 99999999999999999999\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    write_file(sparse_dir + "/d.txt", text);
    write_file(sparse_dir + "/s.txt", "old\n");
    proc_result m = miner(sparse_dir, {"d.txt", "0", "1", "1", "s.txt"});
    EXPECT_EQ(m.out, miner_says);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(read_file(sparse_dir + "/s.txt"), "old\n");
    proc_result d = driver(sparse_dir, {"d.txt", "0", "1", "1", "o.txt"});
    EXPECT_EQ(d.out, driver_says);
    EXPECT_EQ(d.status, 255);
    EXPECT_FALSE(file_exists(sparse_dir + "/o.txt"));
  }
}

// Every pair of m, checked against its invariant: each number is found from its home slot.
std::map<int, int> contents(const item_map& m) {
  std::map<int, int> out;
  size_t stored = 0;
  for (size_t s = 0; s < m.cap; s++) {
    if (m.pair[2 * s] < 0) continue;
    stored++;
    out[m.pair[2 * s]] = m.pair[2 * s + 1];
    EXPECT_EQ(item_map_find(m, m.pair[2 * s]), &m.pair[2 * s + 1]);
  }
  EXPECT_EQ(stored, m.used);
  EXPECT_LE(2 * m.used, m.cap);
  return out;
}

TEST(ItemMap, AgreesWithAMapThroughGrowthAndSplits) {
  rng g{3};
  for (int round = 0; round < 20; round++) {
    item_map m{nullptr, 0, 0, 0};
    std::map<int, int> want;
    const int kind = round % 4;  // steps of 2^16, of 1000, anywhere, or below 2^20
    const int step = kind == 0 ? 1 << 16 : (kind == 1 ? 1000 : 1);
    const int range = kind == 3 ? 1 << 20 : 2147483646;
    for (int i = g.between(0, 3000); i > 0; i--) {
      int x = kind == 2 ? static_cast<int>(g.next() % 2147483647u) : step * g.below(range / step);
      int* v = item_map_get(m, x);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, want.count(x) ? want[x] : 0);
      *v += 5;
      want[x] += 5;
    }
    EXPECT_EQ(contents(m), want);
    const size_t bound = static_cast<size_t>(g.between(0, 1 << 20));
    std::vector<int> below(bound + 1, -7);
    ASSERT_TRUE(item_map_split(m, bound, below.data()));
    for (auto it = want.begin(); it != want.end() && static_cast<size_t>(it->first) < bound;) {
      EXPECT_EQ(below[static_cast<size_t>(it->first)], it->second);
      it = want.erase(it);
    }
    EXPECT_EQ(contents(m), want);
    int* sorted = item_map_sorted(m);
    std::vector<std::pair<int, int>> pairs(want.begin(), want.end());
    ASSERT_EQ(sorted == nullptr, pairs.empty());
    for (size_t j = 0; j < pairs.size(); j++) {
      EXPECT_EQ(sorted[2 * j], pairs[j].first);
      EXPECT_EQ(sorted[2 * j + 1], pairs[j].second);
    }
    free(sorted);
    item_map_free(m);
    EXPECT_EQ(item_map_find(m, 1), nullptr);
  }
}

// What the transaction passes give, by item number: nids, the dimensions and every list.
struct item_lists {
  int nids = -1, nlines = -1, max_line_len = -1, max_list_len = -1;
  std::map<long long, std::vector<int>> lists;
  bool operator==(const item_lists& o) const {  // nids apart: it is a number of its file
    return nlines == o.nlines && max_line_len == o.max_line_len &&
           max_list_len == o.max_list_len && lists == o.lists;
  }
};

item_lists passes(const std::string& path, int sup, int size, const std::vector<long long>& ids,
                  const std::vector<long long>* numbers) {
  item_lists r;
  EXPECT_TRUE(load_transactions(path, sup, size));
  r.nids = nids;
  r.nlines = nlines;
  r.max_line_len = max_line_len;
  r.max_list_len = max_list_len;
  for (size_t j = 0; j < ids.size(); j++) {
    if (!has_list(static_cast<int>(ids[j]))) continue;
    r.lists[numbers ? numbers->at(j) : ids[j]] = list_of(static_cast<int>(ids[j]));
  }
  // Indices for the numbers up to the largest below the array's floor and for the others.
  size_t small = 0, large = 0;
  for (long long v : ids) {
    if (v < (1 << 20)) small = static_cast<size_t>(v) + 1;
    else large++;
  }
  EXPECT_LE(static_cast<size_t>(nslots), std::max<size_t>(small, 1) + large);
  return r;
}

TEST(SparseItemPasses, ListsOfTheRenumberedFileMappedBack) {
  rng g{17};
  for (int round = 0; round < 150; round++) {
    std::vector<long long> pool = make_pool(g, round % 3);
    std::string text = make_text(g, pool);
    renumbered d = renumber(text);
    const int sup = g.between(1, 3), size = g.between(1, 3);
    SCOPED_TRACE("round " + std::to_string(round) + ", sup " + std::to_string(sup) + ", size " +
                 std::to_string(size) + ", data:\n" + text);
    temp_dir dir;
    std::vector<long long> ranks;
    for (size_t j = 0; j < d.numbers.size(); j++) ranks.push_back(static_cast<long long>(j));
    item_lists a = passes(dir.file("s.txt", text), sup, size, d.numbers, nullptr);
    item_lists b = passes(dir.file("d.txt", d.text), sup, size, ranks, &d.numbers);
    EXPECT_TRUE(a == b);
    // nids is the largest counted item plus 1 (1 when no line is counted) in either file.
    if (a.nids != 1 || b.nids != 1) {
      ASSERT_GE(b.nids, 1);
      EXPECT_EQ(d.numbers.at(static_cast<size_t>(b.nids - 1)), a.nids - 1);
    }
    // A number between the data's numbers has no list.
    for (long long v : d.numbers) {
      if (v > 0 && !std::binary_search(d.numbers.begin(), d.numbers.end(), v - 1)) {
        load_transactions(dir.path + "/s.txt", sup, size);
        EXPECT_FALSE(has_list(static_cast<int>(v - 1)));
      }
    }
    reset_driver_state();
    if (HasFailure()) return;
  }
}

}  // namespace
