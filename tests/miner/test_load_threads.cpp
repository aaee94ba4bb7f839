// The loading and preparation on several threads against the one-thread routines, in process:
// with the size thresholds lowered so that even small data takes the threaded path, every byte
// the rest of the miner sees (the item numbering, every record with its list, weight and place
// in the item block, the prepared order, the occurrence lists, the merge work areas, the bitmaps)
// is the one-thread result, for 2, 3 and 8 threads and both ways of counting on threads (an
// array per thread, the sorted buckets), on random data full of what a data file may hold:
// repeated numbers, blank lines, '\r', NUL and other separators, identical lines, lines of
// thousands of numbers, numbers beyond the arrays up to 2147483646, no final newline.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "common/proc.h"
#include "miner/orx.h"
#include "splitmix.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/trsact.h"

namespace {

// Everything loading and preparation leave, in plain numbers.
struct snapshot {
  std::vector<long long> v;
  void add(long long x) { v.push_back(x); }
  void records(const char* what) {
    add(static_cast<long long>(std::hash<std::string>{}(what)));
    add(ORX_db.used);
    add(ORX_db.cap);
    add(ORX_db.aux);
    const QUEUE* recs = ORX_recs(&ORX_db);
    for (int t = 0; t < ORX_db.used; t++) {
      add(recs[t].head);
      add(recs[t].tail);
      add(recs[t].limit);
      add(recs[t].q - ORX_ibuf);  // the place in the one block of lists
      for (int j = 0; j <= recs[t].tail; j++) add(recs[t].q[j]);
    }
    // The slot after the last record points behind the last list, as the loading pass leaves it.
    if (ORX_db.cap > ORX_db.used && std::string(what) == "loaded")
      add(recs[ORX_db.used].q - ORX_ibuf);
  }
};

snapshot take_load(const std::string& path, int min_sup, bool prepare, bool bitmaps) {
  snapshot s;
  ORX_min_sup = min_sup;
  ORX_data_path = path.c_str();
  ORX_perm = TRSACT_load(path.c_str(), &ORX_db);
  ORX_nitems = ORX_db.aux;
  if (ORX_db.cap > 0) ORX_ibuf = ORX_recs(&ORX_db)[0].q;
  const int n = ORX_nitems;
  s.add(n);
  for (int i = 0; i < n; i++) s.add(ORX_perm[i]);
  s.records("loaded");
  if (!prepare || ORX_db.used == 0) {
    TRSACT_par_end();
    return s;
  }
  ORX_prepare();
  s.records("prepared");
  s.add(TRSACT_check_work_areas() == nullptr);
  s.add(TRSACT_shrink_T0);
  for (int i = 0; i < n; i++) {
    const QUEUE* o = ORX_occ_rec(i);
    s.add(o->head);
    s.add(o->tail);
    s.add(o->limit);
    for (int j = 0; j < o->tail; j++) s.add(o->q[j]);
  }
  if (bitmaps) {
    BARRAY* BA = TRSACT_sparse_adjmat(&ORX_db);
    for (int t = 0; t < ORX_db.used; t++) {
      s.add(BA[t].nbits);
      s.add(BA[t].a != nullptr);
      if (BA[t].a)
        for (int w = 0; w < BARRAY_words(n); w++) s.add(BA[t].a[w]);
    }
    TRSACT_adjmat_free(BA, ORX_db.used);
  }
  return s;
}

// Random data file bytes. Numbers come from a skewed range so that supports spread; knobs add
// what a data file may hold besides numbers and newlines.
struct text_shape {
  int lines;
  int width;         // numbers per line at most
  int range;         // numbers below this (most of them)
  int big_percent;   // numbers from 2^20 to the int range and beyond
  int copy_percent;  // lines that repeat an earlier line
  bool final_newline;
  int long_lines;    // lines of thousands of distinct numbers
};

std::string random_text(rng& r, const text_shape& shape) {
  const std::string seps[] = {" ", " ", " ", "  ", "\t", ",", "\r", std::string(1, '\0'), "x", ";"};
  std::vector<std::string> made;
  std::string out;
  for (int l = 0; l < shape.lines; l++) {
    std::string line;
    if (!made.empty() && r.chance(shape.copy_percent)) {
      line = r.pick(made);
    } else if (r.chance(4)) {
      line = r.chance(50) ? "" : "\r";
    } else {
      const int count = r.between(1, shape.width);
      for (int j = 0; j < count; j++) {
        long long x;
        if (r.chance(shape.big_percent)) {
          // Beyond the threads' arrays, still inside the int range (a number beyond it on a
          // complete line ends the run; the end-to-end tests compare that message).
          x = r.chance(50) ? (1LL << 20) + r.below(1000) : 2147483646LL - r.below(1000);
        } else {
          // Skewed: small numbers are frequent, large ones rare.
          const int a = r.below(shape.range), b = r.below(shape.range);
          x = a < b ? a : b;
        }
        line += std::to_string(x);
        if (r.chance(10)) line += " " + std::to_string(x);  // a repeat on the line
        if (j + 1 < count) line += r.chance(90) ? " " : std::string(seps[r.below(10)]);
        if (line.size() > 1 && line.back() == '\0') line.back() = ' ';
      }
      if (r.chance(10)) line += "\r";
      made.push_back(line);
    }
    out += line;
    out += "\n";
  }
  for (int l = 0; l < shape.long_lines; l++) {
    for (int x = 0; x < 3000; x++) {
      if (r.chance(70)) out += std::to_string(x) + " ";
    }
    out += "\n";
  }
  if (!shape.final_newline) out += "7 3 " + std::to_string(r.below(50));
  return out;
}

class LoadThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ORX_release();
  }
  void TearDown() override {
    ORX_release();
    TRSACT_threads = 1;
    TRSACT_par_sparse_too = false;
    TRSACT_par_sorted_too = false;
    TRSACT_par_min_bytes = saved_min_;
    TRSACT_par_part_bytes = saved_part_;
    TRSACT_par_part_records = saved_records_;
    remove_tree(dir_);
  }

  // The snapshot of one load (and preparation) at the given thread count; thresholds at their
  // smallest for more than one thread, the counting by sorting when sorted.
  snapshot run(const std::string& data, int threads, int min_sup, bool bitmaps, bool sorted = false) {
    const std::string path = dir_ + "/data.txt";
    write_file(path, data);
    TRSACT_threads = threads;
    TRSACT_par_min_bytes = 0;
    TRSACT_par_part_bytes = 1;
    TRSACT_par_part_records = 1;
    TRSACT_par_sparse_too = !sorted;
    TRSACT_par_sorted_too = sorted;
    snapshot s = take_load(path, min_sup, true, bitmaps);
    ORX_release();
    return s;
  }

  void expect_same(const std::string& data, int min_sup, const std::string& what) {
    const snapshot one = run(data, 1, min_sup, true);
    for (int threads : {2, 3, 8}) {
      for (bool sorted : {false, true}) {
        TRSACT_par_done = 0;
        const snapshot many = run(data, threads, min_sup, true, sorted);
        for (unsigned bit = 0; bit < 5; bit++) reached_[bit] += (TRSACT_par_done >> bit) & 1;
        const std::string how = what + ", " + std::to_string(threads) + " threads" +
                                (sorted ? ", sorted counting" : "");
        ASSERT_EQ(many.v.size(), one.v.size()) << how;
        ASSERT_TRUE(many.v == one.v) << how;
      }
    }
  }

  int reached_[5] = {0, 0, 0, 0, 0};  // runs that reached each threaded routine
  std::string dir_;
  size_t saved_min_ = TRSACT_par_min_bytes;
  size_t saved_part_ = TRSACT_par_part_bytes;
  int saved_records_ = TRSACT_par_part_records;
};

TEST_F(LoadThreads, RandomFilesGiveTheOneThreadDatabase) {
  rng r{0x10AD5ull};
  for (int c = 0; c < 60; c++) {
    text_shape shape;
    shape.lines = r.between(1, c < 40 ? 120 : 2500);
    shape.width = r.between(1, 30);
    shape.range = r.between(2, c % 3 == 0 ? 40 : 5000);
    shape.big_percent = c % 5 == 4 ? 1 : 0;
    shape.copy_percent = r.between(0, 60);
    shape.final_newline = c % 4 != 3;
    shape.long_lines = c % 7 == 6 ? 2 : 0;
    const std::string data = random_text(r, shape);
    // A support of 0 makes every number up to the largest an item: not with the large ones.
    const int sups[] = {1, 2, 3, 7, 60, 0};
    const int min_sup = sups[r.below(shape.big_percent ? 5 : 6)];
    expect_same(data, min_sup, "case " + std::to_string(c) + ", min_sup " + std::to_string(min_sup));
    if (HasFailure()) return;
  }
  // The comparisons mean something only where the threads did the work.
  for (int bit = 0; bit < 5; bit++) EXPECT_GT(reached_[bit], 20) << "routine " << bit;
}

TEST_F(LoadThreads, OddFilesGiveTheOneThreadDatabase) {
  std::string nul_lines;
  for (int l = 0; l < 50; l++) nul_lines += std::string("1\0" "2\0\0" "3", 7) + "\r\n";
  std::string same_lines;
  for (int l = 0; l < 300; l++) same_lines += l % 3 ? "4 5 6\n" : "5 4\n";
  const struct {
    const char* name;
    std::string data;
    bool huge = false;  // a support of 0 would make every number up to 2^31 an item: not tried
  } cases[] = {
      {"empty", ""},
      {"no newline at all", "1 2 3"},
      {"only newlines", "\n\n\n\n"},
      {"one line", "3 1 2\n"},
      {"final line without newline", "1 2\n2 3\n3 4 5 6 7"},
      {"digits cut by the end", "1 2\n1 2\n123456789012345"},
      {"NUL and CR separators", nul_lines},
      {"identical lines", same_lines},
      {"largest number the threads take", "1048575 1\n1048575\n"},
      {"first number beyond the threads' arrays", "1048576 1\n1048576\n"},
      {"the largest number there is", "2147483646 1\n2147483646 0\n5 2147483646 5\n", true},
      {"numbers far apart", "7 1000000000 7\n999999999 2000000000\n1000000000 999999999\n", true},
      {"int range on the final line only", "1 2\n1 2\n99999999999"},
  };
  for (const auto& c : cases) {
    for (int min_sup : {0, 1, 2}) {
      if (c.huge && min_sup == 0) continue;
      expect_same(c.data, min_sup, std::string(c.name) + ", min_sup " + std::to_string(min_sup));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
