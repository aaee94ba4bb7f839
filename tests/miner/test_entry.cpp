// The miner's start-up and end through the libraries: the state ORX_init leaves for the search
// (numbered records, occurrence lists, counts, pending values), the total line, and ORX_release,
// which must leave the state as a fresh process has it so that the miner can run again.
#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "miner/orx.h"
#include "output/output.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/trsact.h"

namespace {

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    ORX_release();
    remove_tree(dir_);
  }
  // ORX_init on the words after the program name; the words live in the fixture.
  void init(std::vector<std::string> words) {
    words_ = std::move(words);
    words_.insert(words_.begin(), "ORXnew");
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(&w[0]);
    argv_.push_back(nullptr);
    ORX_init(static_cast<int>(words_.size()), argv_.data());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Per data-file number: (records holding it; their total weight).
using occ_counts = std::map<int, std::pair<int, int>>;

TEST_F(Entry, StateAfterStartUpTable) {
  struct startup_case {
    const char* name;
    const char* data;
    const char* min_sup;
    int records;  // after identical transactions are merged
    occ_counts occ;
  };
  const startup_case cases[] = {
      {"triangle", "1 2\n0 2\n0 1\n", "1", 3, {{0, {2, 2}}, {1, {2, 2}}, {2, {2, 2}}}},
      {"identical lines merge into one weighted record", "0 1\n0 1\n2\n0 1\n", "1", 2,
       {{0, {1, 3}}, {1, {1, 3}}, {2, {1, 1}}}},
      {"a repeated number is on its line once", "3 3\n3\n", "1", 1, {{3, {1, 2}}}},
      {"infrequent numbers are not items", "5 6\n5 7\n5\n", "2", 1, {{5, {1, 3}}}},
      {"support 0: a number that never occurs has an empty list", "0 2\n0 2\n0\n", "0", 2,
       {{0, {2, 3}}, {1, {0, 0}}, {2, {1, 2}}}},
  };
  for (const startup_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("data.txt"), c.data);
    init({path("data.txt"), "0", c.min_sup, "1"});
    const int n = ORX_nitems;
    ASSERT_EQ(n, static_cast<int>(c.occ.size()));
    ASSERT_EQ(ORX_db.used, c.records);
    ASSERT_EQ(ORX_occ.used, n);
    EXPECT_NE(ORX_ibuf, nullptr);
    const QUEUE* recs = ORX_recs(&ORX_db);
    for (int t = 0; t < ORX_db.used; t++) EXPECT_EQ(recs[t].head, t) << "every ring starts single";
    for (int i = 0; i < n; i++) {
      const QUEUE* o = ORX_occ_rec(i);
      const std::pair<int, int> want = c.occ.at(ORX_perm[i]);
      EXPECT_EQ(o->head, 0);
      EXPECT_EQ(o->tail, want.first) << "number " << ORX_perm[i];
      EXPECT_EQ(o->limit, want.second) << "number " << ORX_perm[i];
      // The list holds, in ascending order, each record position once per copy of i in it.
      std::vector<int> positions;
      for (int t = 0; t < ORX_db.used; t++) {
        for (int k = 0; k < recs[t].tail; k++) {
          if (recs[t].q[k] == i) positions.push_back(t);
        }
      }
      EXPECT_EQ(std::vector<int>(o->q, o->q + o->tail), positions);
      EXPECT_EQ(ORX_pending.q[n + i], -1);
      EXPECT_EQ(ORX_ary[i], 0);
    }
    for (int s = 0; s <= n; s++) EXPECT_EQ(ORX_sc[s], 0);
    EXPECT_EQ(ORX_maxsize, 0);
    EXPECT_EQ(ORX_itemset.tail, 0);
    EXPECT_EQ(ORX_cand.tail, 0);
    EXPECT_EQ(ORX_pending.tail, 0);
    EXPECT_EQ(ORX_itemset.limit, n + 1);
    EXPECT_EQ(ORX_cand.limit, 2 * n + 3);
    EXPECT_EQ(ORX_pending.limit, 2 * n + 3);
    EXPECT_EQ(fprint_fp, nullptr) << "four words open no file";
    ORX_release();
  }
}

TEST_F(Entry, ThresholdsAndFlagsTable) {
  struct threshold_case {
    const char* name;
    std::vector<std::string> numbers;  // ntype, min_sup, min_size
    bool solution_file;
    int ntype, min_sup, min_size, flags;
  };
  const threshold_case cases[] = {
      {"type 1 swaps", {"1", "1", "2"}, true, 1, 2, 1, 1},
      {"type 0 does not swap", {"0", "1", "2"}, false, 0, 1, 2, 0},
      {"type 2 does not swap", {"2", "1", "2"}, true, 2, 1, 2, 1},
      {"clamped above", {"0", "1", "99999999999"}, false, 0, 1, INT_MAX, 0},
      {"clamped below", {"-99999999999", "1", "-2147483649"}, false, INT_MIN, 1, INT_MIN, 0},
      {"atoi reading", {" +1x", "0x10", "-0"}, false, 1, 0, 0, 0},
  };
  for (const threshold_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Item 0 on every line: frequent under every threshold used here.
    write_file(path("data.txt"), "0\n0\n0\n");
    std::vector<std::string> words = {path("data.txt")};
    words.insert(words.end(), c.numbers.begin(), c.numbers.end());
    if (c.solution_file) words.push_back(path("sol.txt"));
    init(words);
    EXPECT_EQ(ORX_ntype, c.ntype);
    EXPECT_EQ(ORX_min_sup, c.min_sup);
    EXPECT_EQ(ORX_min_size, c.min_size);
    EXPECT_EQ(ORX_flags, c.flags);
    EXPECT_EQ(fprint_fp != nullptr, c.solution_file);
    ORX_release();
  }
}

TEST_F(Entry, TotalLineTable) {
  struct total_case {
    const char* name;
    std::vector<long long> sc;  // per size, from size 0
    int maxsize;
    const char* line;
    long long total;
  };
  const total_case cases[] = {
      {"no solution", {0}, 0, "0\n", 0},
      {"sizes 1 to maxsize", {0, 2, 0, 5}, 3, "7\n", 7},
      {"entries above maxsize are not counted", {0, 1, 4}, 1, "1\n", 1},
      {"a total beyond an int", {0, 3000000000LL, 3000000000LL}, 2, "6000000000\n", 6000000000LL},
  };
  for (const total_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long long> sc = c.sc;
    ORX_sc = sc.data();
    ORX_maxsize = c.maxsize;
    testing::internal::CaptureStdout();
    ORX_report_total();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(ORX_total, c.total);
    ORX_sc = nullptr;
    ORX_maxsize = 0;
  }
}

// Every global back at its value before start-up.
void expect_initial_state() {
  EXPECT_EQ(ORX_flags, 0);
  EXPECT_EQ(ORX_ntype, 0);
  EXPECT_EQ(ORX_min_sup, 0);
  EXPECT_EQ(ORX_min_size, 0);
  EXPECT_EQ(ORX_db.h, nullptr);
  EXPECT_EQ(ORX_db.used, 0);
  EXPECT_EQ(ORX_db.cap, 0);
  EXPECT_EQ(ORX_db.aux, -1);
  EXPECT_EQ(ORX_nitems, 0);
  EXPECT_EQ(ORX_perm, nullptr);
  EXPECT_EQ(ORX_ibuf, nullptr);
  EXPECT_EQ(ORX_occ.h, nullptr);
  EXPECT_EQ(ORX_occ.used, 0);
  EXPECT_EQ(ORX_itemset.q, nullptr);
  EXPECT_EQ(ORX_cand.q, nullptr);
  EXPECT_EQ(ORX_pending.q, nullptr);
  EXPECT_EQ(ORX_ary, nullptr);
  EXPECT_EQ(ORX_sc, nullptr);
  EXPECT_EQ(ORX_maxsize, 0);
  EXPECT_EQ(ORX_cur_sup, 0);
  EXPECT_EQ(ORX_total, 0);
  EXPECT_EQ(ORX_BA, nullptr);
  EXPECT_EQ(ORX_Tmark, nullptr);
  EXPECT_EQ(ORX_Tmark_moved.q, nullptr);
  EXPECT_EQ(TRSACT_shrink_buf, nullptr);
  EXPECT_EQ(TRSACT_shrink_queue.q, nullptr);
  EXPECT_EQ(TRSACT_shrink_T0, 0);
  EXPECT_EQ(fprint_fp, nullptr);
  EXPECT_EQ(fprint_ptr, fprint_buf);
  EXPECT_STREQ(ORX_data_path, "");
  EXPECT_EQ(ORX_solution_path, nullptr);
}

// The whole run flow twice in one process gives the same total and the same file; in between,
// ORX_end and ORX_release leave nothing held (the sanitizer build reports any leak).
TEST_F(Entry, RunsTwiceInOneProcess) {
  write_file(path("data.txt"), "1 2\n0 2\n0 1\n");
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    init({path("data.txt"), "1", "1", "1", path("sol.txt")});
    ORX_run_small();
    EXPECT_EQ(ORX_check_after_search(), nullptr);
    testing::internal::CaptureStdout();
    ORX_report_total();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3\n");
    ORX_end();
    EXPECT_EQ(read_file(path("sol.txt")), "1 0 2\n1 1 2\n1 2 2\n");
    ORX_release();
    expect_initial_state();
  }
}

// A run cut short after the probe state was built still releases everything.
TEST_F(Entry, ReleaseAfterStartUpOnly) {
  write_file(path("data.txt"), "1 2\n0 2\n0 1\n1 2\n");
  init({path("data.txt"), "0", "1", "1", path("sol.txt")});
  ORX_BA = TRSACT_sparse_adjmat(&ORX_db);
  ORX_release();
  expect_initial_state();
  EXPECT_EQ(read_file(path("sol.txt")), "") << "release writes nothing";
}

}  // namespace
