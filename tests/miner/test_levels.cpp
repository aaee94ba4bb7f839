// Single levels of the large-threshold search on small loaded databases: what a level reports,
// returns and puts back, and how the data type steers reporting and descent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/proc.h"
#include "miner/orx.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/trsact.h"

namespace {

// Loads text as the miner does (thresholds already settled). For a single level, the state is
// then set as the large search sets it before its first level: every item's frequency saved in
// head, every count 0 (ORX_run_large does that itself).
class LargeLevel : public ::testing::Test {
 protected:
  void load(const std::string& text, int ntype, int min_sup, int min_size,
            bool single_level = false) {
    ORX_release();  // whatever earlier tests of this program left in the globals
    dir_ = make_temp_dir();
    const std::string path = dir_ + "/data.txt";
    write_file(path, text);
    ORX_ntype = ntype;
    ORX_min_sup = min_sup;
    ORX_min_size = min_size;
    ORX_perm = TRSACT_load(path.c_str(), &ORX_db);
    ORX_nitems = ORX_db.aux;
    ORX_ibuf = ORX_recs(&ORX_db)[0].q;
    ORX_prepare();
    if (!single_level) return;
    for (int i = 0; i < ORX_nitems; i++) {
      ORX_occ_rec(i)->head = ORX_occ_rec(i)->limit;
      ORX_occ_rec(i)->limit = 0;
    }
  }
  void TearDown() override {
    ORX_release();
    remove_tree(dir_);
  }
  // The item index of a data-file number.
  int item_of(int number) const {
    for (int i = 0; i < ORX_nitems; i++)
      if (ORX_perm[i] == number) return i;
    return -1;
  }
  long long solutions() const {
    long long total = 0;
    for (int s = 0; s <= ORX_nitems; s++) total += ORX_sc[s];
    return total;
  }
  std::string dir_;
};

TEST_F(LargeLevel, GreaterClosureItemIsReturnedAndNothingChanges) {
  // 1 and 2 stand together on every line that holds either: whichever has the smaller index
  // finds the other in its closure.
  load("1 2 5\n1 2\n5\n", 0, 1, 1, true);
  const int x = std::min(item_of(1), item_of(2));
  const int other = std::max(item_of(1), item_of(2));
  const int cand_tail = ORX_cand.tail;
  ORX_pending_insert(0, ORX_nitems - 1, item_of(5));  // an entry of an outer level stays
  EXPECT_EQ(ORX_iter_large(&ORX_db, x, -1), other);
  EXPECT_EQ(ORX_itemset.tail, 0);
  EXPECT_EQ(ORX_cand.head, 0);
  EXPECT_EQ(ORX_cand.tail, cand_tail);
  EXPECT_EQ(ORX_pending.tail, 1);
  EXPECT_EQ(solutions(), 0);
  EXPECT_EQ(ORX_maxsize, 0);
  for (int i = 0; i < ORX_nitems; i++) EXPECT_EQ(ORX_occ_rec(i)->limit, 0) << i;
  ORX_pending_trim(0, ORX_nitems);
}

TEST_F(LargeLevel, CandidatesAllAboveTheItemDoNotDescend) {
  // 1 is on every line; 2 and 3 only on one each: both are candidates of 1's level, above it.
  load("1 2\n1 3\n1\n", 0, 1, 1, true);
  const int x = item_of(1);
  ASSERT_EQ(x, 0);
  EXPECT_EQ(ORX_iter_large(&ORX_db, x, -1), -1);
  EXPECT_EQ(solutions(), 1);  // {1} with support 3
  EXPECT_EQ(ORX_sc[1], 1);
  EXPECT_EQ(ORX_itemset.tail, 0);
  EXPECT_EQ(ORX_cand.tail, 0);
  for (int i = 0; i < ORX_nitems; i++) {
    EXPECT_EQ(ORX_occ_rec(i)->limit, 0) << i;
    // no database was built below, so the lists of the items above are as start-up left them
    EXPECT_EQ(ORX_occ_rec(i)->tail, i == 0 ? 3 : 1) << i;
  }
}

TEST_F(LargeLevel, DataTypeDecidesReportingAndDescent) {
  struct type_case {
    int ntype;
    long long solutions;
  };
  // One line "1 2": the only closed itemset is {1, 2}, size 2 above its support 1.
  const type_case cases[] = {{0, 1}, {1, 0}, {2, 1}};
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.ntype);
    load("1 2\n", c.ntype, 1, 1);
    ORX_run_large();
    EXPECT_EQ(solutions(), c.solutions);
    EXPECT_EQ(ORX_check_after_search(), nullptr);
    ORX_release();
    remove_tree(dir_);
  }
  load("", 0, 1, 1);  // an empty file, so that TearDown has a state to release
}

TEST_F(LargeLevel, SizeEqualToSupportIsReportedButNotExtended) {
  // Closed: {1} (support 3), {2, 3} (support 2) and {1, 2, 3} (support 1), which the search
  // reaches only below {2, 3}. {2, 3} has size 2 = support: with a nonzero data type it is
  // reported but not extended, so {1, 2, 3} is not reached (with data type 1 it would not pass
  // anyway: size 3 above support 1).
  struct type_case {
    int ntype;
    long long solutions;
  };
  const type_case cases[] = {{0, 3}, {1, 2}, {2, 2}};
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.ntype);
    load("1 2 3\n2 3\n1\n1\n", c.ntype, 1, 1);
    ORX_run_large();
    EXPECT_EQ(solutions(), c.solutions);
    EXPECT_EQ(ORX_check_after_search(), nullptr);
    ORX_release();
    remove_tree(dir_);
  }
  load("", 0, 1, 1);
}

}  // namespace
