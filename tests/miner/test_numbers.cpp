// Large and sparse numbers in the miner's loading:
//  - NUMTAB against std::map over random insertions, splits and sorted dumps, with numbers that
//    share their low bits;
//  - the counting pass keeps C small for a lone large number, counts it in TRSACT_big, and hands
//    it over to C once the data justifies the array, counts intact;
//  - the loaded database (records, item indices, ORX_perm) of a sparse file is the one of the
//    file with its numbers renumbered densely in increasing order, mapped back; with minimum
//    support 0 every number up to the largest is an item, as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../miner/splitmix.h"
#include "common/proc.h"
#include "containers/numtab.h"
#include "miner/state.h"
#include "loading/trsact.h"

namespace {

struct temp_dir {
  std::string path = make_temp_dir();
  ~temp_dir() { remove_tree(path); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    write_file(p, bytes);
    return p;
  }
};

// Every pair of T, checked against its invariant: each number is found from its home slot.
std::map<int, int> contents(const NUMTAB& T) {
  std::map<int, int> out;
  int stored = 0;
  for (int s = 0; s < T.cap; s++) {
    if (T.pair[2 * s] < 0) continue;
    stored++;
    out[T.pair[2 * s]] = T.pair[2 * s + 1];
    EXPECT_EQ(NUMTAB_find(&T, T.pair[2 * s]), &T.pair[2 * s + 1]);
  }
  EXPECT_EQ(stored, T.used);
  EXPECT_LE(2 * T.used, T.cap);
  return out;
}

TEST(Numtab, AgreesWithAMapThroughGrowthAndSplits) {
  rng g{7};
  for (int round = 0; round < 20; round++) {
    NUMTAB T;
    NUMTAB_init(&T);
    std::map<int, int> want;
    // Numbers in steps of a power of two or of 1000, anywhere below 2^31 - 1, or below 2^20 (so
    // that splits at a bound below 2^20 move many).
    const int kind = round % 4;
    const int step = kind == 0 ? 1 << 16 : (kind == 1 ? 1000 : 1);
    const int range = kind == 3 ? 1 << 20 : 2147483646;
    const int n = g.between(0, 3000);
    for (int i = 0; i < n; i++) {
      int x = kind == 2 ? static_cast<int>(g.next() % 2147483647u) : step * g.below(range / step);
      int* v = NUMTAB_get(&T, x);
      EXPECT_EQ(*v, want.count(x) ? want[x] : 0);
      *v += 3;
      want[x] += 3;
    }
    EXPECT_EQ(contents(T), want);
    // A split hands the numbers below the bound to an array, keeps the rest.
    const int bound = g.between(0, 1 << 20);
    std::vector<int> below(static_cast<size_t>(bound) + 1, -7);
    int largest = NUMTAB_split(&T, bound, below.data());
    int want_largest = -1;
    for (auto it = want.begin(); it != want.end();) {
      if (it->first >= bound) break;
      EXPECT_EQ(below[static_cast<size_t>(it->first)], it->second);
      want_largest = it->first;
      it = want.erase(it);
    }
    EXPECT_EQ(largest, want_largest);
    EXPECT_EQ(contents(T), want);
    int* sorted = NUMTAB_sorted(&T);
    std::vector<std::pair<int, int>> pairs(want.begin(), want.end());
    ASSERT_EQ(sorted == nullptr, pairs.empty());
    for (size_t j = 0; j < pairs.size(); j++) {
      EXPECT_EQ(sorted[2 * j], pairs[j].first);
      EXPECT_EQ(sorted[2 * j + 1], pairs[j].second);
    }
    free(sorted);
    NUMTAB_end(&T);
    EXPECT_EQ(T.cap, 0);
    EXPECT_EQ(NUMTAB_find(&T, 1), nullptr);
  }
}

TEST(CountingPass, ALoneLargeNumberIsCountedApart) {
  temp_dir dir;
  std::string path = dir.file("d.txt", "3 987654321 3\n987654321\n1\n2147483646 987654321\n");
  ARY C;
  int lines = -1;
  TRSACT_file_count(path.c_str(), &C, &lines);
  EXPECT_EQ(lines, 4);
  ASSERT_EQ(C.used, 4);
  EXPECT_LE(C.cap, 1 << 20);
  const int* counts = static_cast<const int*>(C.h);
  EXPECT_EQ(std::vector<int>(counts, counts + 4), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(contents(TRSACT_big), (std::map<int, int>{{987654321, 3}, {2147483646, 1}}));
  TRSACT_counts_end(&C);
  EXPECT_EQ(TRSACT_big.cap, 0);
}

TEST(CountingPass, LargeNumbersJoinTheArrayOnceTheDataJustifiesIt) {
  // 2000000 and 5000000 come first, too large for two numbers read; 1200000 lines later,
  // 3000000 may grow C past 2000000, whose count C must then hold, while 5000000 stays apart.
  std::string text = "2000000 5000000\n";
  for (int i = 0; i < 1200000; i++) text += "7\n";
  text += "3000000 2000000\n";
  temp_dir dir;
  std::string path = dir.file("d.txt", text);
  ARY C;
  int lines = -1;
  TRSACT_file_count(path.c_str(), &C, &lines);
  EXPECT_EQ(lines, 1200002);
  ASSERT_EQ(C.used, 3000001);
  const int* counts = static_cast<const int*>(C.h);
  EXPECT_EQ(counts[7], 1200000);
  EXPECT_EQ(counts[2000000], 2);
  EXPECT_EQ(counts[3000000], 1);
  EXPECT_EQ(contents(TRSACT_big), (std::map<int, int>{{5000000, 1}}));
  TRSACT_counts_end(&C);
}

// What TRSACT_load leaves, in numbers of the data file: the records' item lists in order, the
// weights, and ORX_perm.
struct loaded {
  std::vector<std::vector<long long>> rows;
  std::vector<long long> perm;
  int k = -1;
  bool operator==(const loaded& o) const { return rows == o.rows && perm == o.perm && k == o.k; }
};

loaded load(const std::string& path, int min_sup, const std::vector<long long>* numbers) {
  ORX_min_sup = min_sup;
  ARY db;
  int* perm = TRSACT_load(path.c_str(), &db);
  loaded r;
  r.k = db.aux;
  auto number = [&](int i) {
    long long v = perm[i];
    return numbers ? numbers->at(static_cast<size_t>(v)) : v;
  };
  for (int i = 0; i < r.k; i++) r.perm.push_back(number(i));
  const QUEUE* recs = ORX_recs(&db);
  for (int t = 0; t < db.used; t++) {
    std::vector<long long> row;
    for (int j = 0; j < recs[t].tail; j++) row.push_back(number(recs[t].q[j]));
    EXPECT_EQ(recs[t].q[recs[t].tail], r.k);  // the sentinel
    r.rows.push_back(row);
  }
  if (db.cap > 0) free(recs[0].q);
  free(perm);
  ARY_end(&db);
  return r;
}

TEST(Loading, SparseNumbersLoadAsTheirDenseRenumbering) {
  rng g{11};
  for (int round = 0; round < 200; round++) {
    std::vector<long long> pool;
    const int n = g.between(1, 12);
    for (int i = 0; i < n; i++) {
      pool.push_back(g.chance(30) ? g.below(50)
                                  : static_cast<long long>(g.next() % 2147483647ull));
    }
    std::string text, dense;
    std::vector<std::vector<long long>> lines;
    for (int l = g.between(0, 20); l > 0; l--) {
      std::vector<long long> line;
      for (int i = g.between(0, 7); i > 0; i--) line.push_back(g.pick(pool));
      lines.push_back(line);
    }
    std::vector<long long> numbers;
    for (const auto& line : lines) numbers.insert(numbers.end(), line.begin(), line.end());
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const auto& line : lines) {
      for (long long v : line) {
        text += std::to_string(v) + " ";
        dense += std::to_string(std::lower_bound(numbers.begin(), numbers.end(), v) -
                                numbers.begin()) + " ";
      }
      text += "\n";
      dense += "\n";
    }
    const int min_sup = g.between(1, 4);
    SCOPED_TRACE("round " + std::to_string(round) + ", min_sup " + std::to_string(min_sup) +
                 ":\n" + text);
    temp_dir dir;
    loaded a = load(dir.file("s.txt", text), min_sup, nullptr);
    loaded b = load(dir.file("d.txt", dense), min_sup, &numbers);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(TRSACT_big.cap, 0);  // released by the load
    if (HasFailure()) return;
  }
}

TEST(Loading, SupportZeroStillMakesEveryNumberUpToTheLargestAnItem) {
  temp_dir dir;
  loaded a = load(dir.file("d.txt", "3 2000000\n2000000\n"), 0, nullptr);
  EXPECT_EQ(a.k, 2000001);
  ASSERT_EQ(a.perm.size(), 2000001u);
  EXPECT_EQ(a.perm[0], 2000000);
  EXPECT_EQ(a.perm[1], 3);
  EXPECT_EQ(a.rows, (std::vector<std::vector<long long>>{{2000000, 3}, {2000000}}));
}

}  // namespace
