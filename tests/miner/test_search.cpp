// Search building blocks on hand-made state: counting modes, sifting, keeping, the pending list,
// both merges of conditional databases (rings, log and undo) and the closure probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "search/search.h"
#include "splitmix.h"
#include "miner/state.h"
#include "loading/trsact.h"

namespace {

// A database of transaction records over caller-owned item lists (each ended by the sentinel).
struct test_db {
  std::vector<std::vector<int>> lists;
  std::vector<QUEUE> recs;
  ARY ary{};

  test_db(const std::vector<std::vector<int>>& items, int sentinel, std::vector<int> weights = {},
          std::vector<int> heads = {}) {
    lists = items;
    for (auto& l : lists) l.push_back(sentinel);
    recs.resize(lists.size() + 1);
    for (size_t t = 0; t < lists.size(); t++) {
      recs[t].head = heads.empty() ? static_cast<int>(t) : heads[t];
      recs[t].tail = static_cast<int>(lists[t].size()) - 1;
      recs[t].limit = weights.empty() ? 1 : weights[t];
      recs[t].q = lists[t].data();
    }
    ary.h = recs.data();
    ary.elem_size = sizeof(QUEUE);
    ary.used = static_cast<int>(lists.size());
    ary.cap = static_cast<int>(recs.size());
    ary.aux = sentinel;
  }
  std::vector<int> items(int t) const {
    const QUEUE& r = recs[t];
    return std::vector<int>(r.q, r.q + r.tail);
  }
};

// Program-wide state for n items: occurrence records with room, candidate and itemset queues,
// an empty pending list, item marks.
struct search_state {
  std::vector<QUEUE> occ;
  std::vector<std::vector<int>> occ_store;
  std::vector<int> cand, itemset, pending, marks;

  explicit search_state(int n, int room = 64) {
    ORX_nitems = n;
    occ.resize(n);
    occ_store.assign(n, std::vector<int>(room));
    for (int i = 0; i < n; i++) occ[i] = {0, 0, 0, occ_store[i].data()};
    ORX_occ = {occ.data(), static_cast<int>(sizeof(QUEUE)), n, n, -1};
    cand.assign(2 * n + 3, 0);
    itemset.assign(n + 1, 0);
    pending.assign(2 * n + 3, -1);
    marks.assign(n, 0);
    ORX_cand = {0, 0, 2 * n + 3, cand.data()};
    ORX_itemset = {0, 0, n + 1, itemset.data()};
    ORX_pending = {0, 0, 2 * n + 3, pending.data()};
    ORX_ary = marks.data();
  }
  // The globals point into this fixture's storage: leave none behind.
  ~search_state() {
    ORX_occ = {nullptr, 0, 0, 0, -1};
    ORX_cand = ORX_itemset = ORX_pending = {0, 0, 0, nullptr};
    ORX_ary = nullptr;
    ORX_nitems = 0;
  }
  std::vector<int> segment() const {
    return std::vector<int>(ORX_cand.q + ORX_cand.head, ORX_cand.q + ORX_cand.tail);
  }
  void set_list(int item, const std::vector<int>& positions) {
    for (size_t k = 0; k < positions.size(); k++) occ[item].q[k] = positions[k];
    occ[item].tail = static_cast<int>(positions.size());
  }
};

struct count_case {
  const char* name;
  int last_item;
  std::vector<int> segment;
  int pairs;
};

TEST(CountFreq, BothModesOnOneList) {
  const count_case cases[] = {
      {"first-sight, bound 8", 8, {3, 5, 0, 6, 2}, 6},
      {"first-sight, bound 4", 4, {3, 0, 2}, 4},
      {"item-scan, bound 3 (records not below the bound)", 3, {3, 2, 0}, 4},
      {"item-scan, bound 2", 2, {2, 0}, 2},
      {"bound -1 counts nothing", -1, {}, 0},
  };
  // Each case runs with and without the scratch bit set, which must be left clear.
  for (const count_case& c : cases)
  for (bool with_bits : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(with_bits ? "with bit set" : "without bit set");
    uint64_t bits = 0;
    ORX_item_bits = with_bits ? &bits : nullptr;
    search_state s(10);
    test_db db({{3, 5, 9}, {0, 6}, {2, 3}}, 10);
    s.set_list(9, {0, 1, 2});
    ORX_cand.q[0] = 77;  // an entry of an outer segment stays untouched
    ORX_cand.head = ORX_cand.tail = 1;
    EXPECT_EQ(ORX_count_freq(&s.occ[9], c.last_item, &db.ary, &ORX_cand), c.pairs);
    EXPECT_EQ(s.segment(), c.segment);
    EXPECT_EQ(ORX_cand.q[0], 77);
    for (int i = 0; i < 10; i++) {
      int expect = 0;
      for (int t = 0; t < 3; t++)
        for (int v : db.items(t)) expect += (v == i && i <= c.last_item);
      EXPECT_EQ(s.occ[i].limit, expect) << "item " << i;
    }
    EXPECT_EQ(bits, 0u);
    ORX_item_bits = nullptr;
  }
}

// Item-scan over several words of the bit set: 130 records {i, 130, 199} (items 129 down to 0),
// weights 1 and 2; the list names the first 30 and the last 2 of them, scrambled. Few records
// against the bound, so the marks are taken when the bit set is there.
TEST(CountFreq, ItemScanOverSeveralBitSetWords) {
  std::vector<std::vector<int>> items;
  std::vector<int> weights, order;
  for (int i = 129; i >= 0; i--) {
    items.push_back({i, 130, 199});
    weights.push_back(1 + i % 2);
  }
  for (int t = 0; t < 30; t++) order.push_back((t * 7) % 30);
  order.push_back(128);
  order.push_back(129);
  for (bool with_bits : {false, true}) {
    SCOPED_TRACE(with_bits ? "with bit set" : "without bit set");
    std::vector<uint64_t> bits(4, 0);
    ORX_item_bits = with_bits ? bits.data() : nullptr;
    search_state s(200);
    test_db db(items, 200, weights);
    s.set_list(199, order);
    // 130 records and the bound 130: item-scan mode
    EXPECT_EQ(ORX_count_freq(&s.occ[199], 130, &db.ary, &ORX_cand), 64);
    std::vector<int> want = {130};
    for (int i = 129; i >= 100; i--) want.push_back(i);
    want.push_back(1);
    want.push_back(0);
    EXPECT_EQ(s.segment(), want);
    EXPECT_EQ(s.occ[130].limit, 15 * 1 + 15 * 2 + 1 + 2);
    EXPECT_EQ(s.occ[101].limit, 2);
    EXPECT_EQ(s.occ[100].limit, 1);
    EXPECT_EQ(s.occ[99].limit, 0);
    EXPECT_EQ(bits, std::vector<uint64_t>(4, 0));
    ORX_item_bits = nullptr;
  }
}

TEST(CountFreq, WeightsAndRepeatedItemsAddUp) {
  search_state s(6);
  test_db db({{0, 0, 2}, {2, 4}}, 6, {3, 5});
  s.set_list(5, {0, 1});
  EXPECT_EQ(ORX_count_freq(&s.occ[5], 4, &db.ary, &ORX_cand), 5);
  EXPECT_EQ(s.occ[0].limit, 6);
  EXPECT_EQ(s.occ[2].limit, 8);
  EXPECT_EQ(s.occ[4].limit, 5);
}

// The two halves of first-sight counting that the small search uses on its own: the counts and
// pairs of ORX_count_weights and the segment of ORX_list_first_sight equal those of
// ORX_count_freq in first-sight mode, on random databases with fewer records than the bound;
// the bit set is left clear and no count below the bound is touched by the listing.
TEST(CountFreq, WeightsAndFirstSightListingMatchFirstSightCounting) {
  rng r{11};
  for (int round = 0; round < 300; round++) {
    const int n = r.between(8, 150);
    const int nrec = r.between(1, 6);
    std::vector<std::vector<int>> items(nrec);
    std::vector<int> weights(nrec);
    for (int t = 0; t < nrec; t++) {
      for (int i = 0; i < n; i++)
        if (r.chance(round % 2 ? 60 : 10)) items[t].push_back(i);
      weights[t] = r.between(1, 4);
    }
    std::vector<int> order;
    for (int t = 0; t < nrec; t++)
      if (r.chance(80)) order.push_back(t);
    r.shuffle(order);
    const int last_item = r.between(nrec + 1, n - 1);  // above the records: first-sight mode
    SCOPED_TRACE(round);
    test_db db(items, n, weights);
    std::vector<int> want_counts(n), want_segment;
    int want_pairs = 0;
    {
      search_state s(n);
      s.set_list(n - 1, order);
      want_pairs = ORX_count_freq(&s.occ[n - 1], last_item, &db.ary, &ORX_cand);
      want_segment = s.segment();
      for (int i = 0; i < n; i++) want_counts[i] = s.occ[i].limit;
    }
    search_state s(n);
    s.set_list(n - 1, order);
    std::vector<uint64_t> bits(static_cast<size_t>(n) / 64 + 1, 0);
    EXPECT_EQ(ORX_count_weights(&s.occ[n - 1], last_item, &db.ary), want_pairs);
    EXPECT_TRUE(s.segment().empty());
    for (int i = 0; i < n; i++) EXPECT_EQ(s.occ[i].limit, want_counts[i]) << "item " << i;
    ORX_list_first_sight(&s.occ[n - 1], last_item, &db.ary, &ORX_cand, bits.data());
    EXPECT_EQ(s.segment(), want_segment);
    for (int i = 0; i < n; i++) EXPECT_EQ(s.occ[i].limit, want_counts[i]) << "item " << i;
    EXPECT_EQ(bits, std::vector<uint64_t>(bits.size(), 0));
  }
}

TEST(FillOcc, AppendsPositionsUpToTheBound) {
  search_state s(8);
  test_db db({{0, 1, 2, 3, 4, 5, 6}, {1, 6}, {6}}, 8);
  ORX_fill_occ(&ORX_occ, 5, &db.ary);
  for (int i = 0; i <= 5; i++) EXPECT_EQ(s.occ[i].tail, i == 1 ? 2 : 1) << i;
  EXPECT_EQ(s.occ[1].q[0], 0);
  EXPECT_EQ(s.occ[1].q[1], 1);
  EXPECT_EQ(s.occ[6].tail, 0);
  ORX_fill_occ(&ORX_occ, -1, &db.ary);
  EXPECT_EQ(s.occ[0].tail, 1);
}

// Nested levels take room on the list stack, the deeper ones past the end of the first block and
// of the second: what an enclosing level wrote stays where it was, and giving a level back lets
// the next level reuse its room.
TEST(OccStack, NestedLevelsKeepTheirRoomAcrossBlocks) {
  ORX_occ_stack_end();
  const size_t first = 100;
  std::vector<std::pair<int*, size_t>> levels;
  std::vector<ORX_OCC_MARK> marks;
  for (size_t need : {60, 30, 50, 250, 10, 0, 700}) {
    marks.push_back(ORX_occ_stack_mark());
    int* room = ORX_occ_stack_take(need, first);
    ASSERT_NE(room, nullptr) << need;
    for (size_t i = 0; i < need; i++) room[i] = static_cast<int>(levels.size() * 1000 + i);
    levels.emplace_back(room, need);
  }
  EXPECT_EQ(ORX_occ_stack.cap[0], first);
  EXPECT_GE(ORX_occ_stack.cur, 2);
  for (size_t l = 0; l < levels.size(); l++) {
    for (size_t i = 0; i < levels[l].second; i++)
      ASSERT_EQ(levels[l].first[i], static_cast<int>(l * 1000 + i)) << l << " " << i;
  }
  // Back to the third level's start: the next level of 50 lands where the third one was.
  ORX_occ_stack_release(marks[2]);
  EXPECT_EQ(ORX_occ_stack_take(50, first), levels[2].first);
  for (size_t i = 0; i < 60; i++) ASSERT_EQ(levels[0].first[i], static_cast<int>(i));
  ORX_occ_stack_release(marks[0]);
  EXPECT_EQ(ORX_occ_stack.cur, -1);
  EXPECT_EQ(ORX_occ_stack_take(first, first), levels[0].first) << "the first block is reused";
  ORX_occ_stack_end();
  EXPECT_EQ(ORX_occ_stack.block[0], nullptr);
}

// A level's lists get room for their counts, one after another in one block, whether they fit
// in what the current block has left or need a block of their own.
TEST(OccStack, GivesEachListRoomForItsCount) {
  ORX_occ_stack_end();
  search_state s(6);
  const std::vector<int> counts{3, 0, 5000, 1, 70000, 2};
  for (int i = 0; i < 6; i++) s.occ[i].limit = counts[i];
  // The first level fits in the first block; the second does not fit in what is left of it.
  const std::vector<std::vector<int>> levels{{0, 1, 3}, {5, 2, 4}};
  for (const std::vector<int>& items : levels) {
    const int cur = ORX_occ_stack.cur;
    ASSERT_TRUE(ORX_occ_stack_give(items.data(), 3));
    for (size_t j = 1; j < items.size(); j++) {
      EXPECT_EQ(s.occ[items[j]].q, s.occ[items[j - 1]].q + counts[items[j - 1]]) << items[j];
    }
    const int* end = s.occ[items.back()].q + counts[items.back()];
    EXPECT_EQ(end, ORX_occ_stack.block[ORX_occ_stack.cur] + ORX_occ_stack.top);
    EXPECT_LE(ORX_occ_stack.top, ORX_occ_stack.cap[ORX_occ_stack.cur]);
    if (items[0] == 5) {
      EXPECT_EQ(ORX_occ_stack.cur, cur + 1);
    }
  }
  ORX_occ_stack_end();
}

struct closure_case {
  const char* name;
  int min_sup, cur_sup;
  std::vector<int> counts;  // for segment 3, 5, 0, 6, 2
  std::vector<int> itemset, segment;
  int result;
};

TEST(TakeClosure, SiftsTheSegment) {
  const closure_case cases[] = {
      {"closure item and candidates", 1, 2, {2, 1, 1, 1, 1}, {3}, {5, 0, 6, 2}, 3},
      {"infrequent items dropped", 2, 2, {2, 1, 1, 1, 1}, {3}, {}, 3},
      {"no closure", 1, 2, {1, 1, 1, 1, 1}, {}, {3, 5, 0, 6, 2}, -1},
      {"equal to the minimum stays", 2, 3, {3, 2, 1, 2, 2}, {3}, {5, 6, 2}, 3},
      {"closure in segment order, largest returned", 1, 2, {2, 2, 1, 1, 2}, {3, 5, 2}, {0, 6}, 5},
  };
  const std::vector<int> seg = {3, 5, 0, 6, 2};
  for (const closure_case& c : cases) {
    SCOPED_TRACE(c.name);
    search_state s(10);
    for (size_t k = 0; k < seg.size(); k++) {
      ORX_cand.q[ORX_cand.tail++] = seg[k];
      s.occ[seg[k]].limit = c.counts[k];
    }
    ORX_min_sup = c.min_sup;
    ORX_cur_sup = c.cur_sup;
    EXPECT_EQ(ORX_take_closure(&ORX_itemset, &ORX_cand), c.result);
    EXPECT_EQ(std::vector<int>(ORX_itemset.q, ORX_itemset.q + ORX_itemset.tail), c.itemset);
    EXPECT_EQ(s.segment(), c.segment);
    for (int v : seg) {
      bool stays = false;
      for (int w : c.segment) stays |= (w == v);
      if (!stays) {
        EXPECT_EQ(s.occ[v].limit, 0) << v;
      }
    }
  }
}

TEST(KeepLower, KeepsCandidatesBelowTheItemAndSavesTheirCounts) {
  search_state s(8);
  const std::vector<int> seg = {6, 0, 2, 5, 3, 4, 1};
  for (int v : seg) {
    ORX_cand.q[ORX_cand.tail++] = v;
    s.occ[v].limit = 10 + v;
  }
  ORX_keep_lower(&ORX_cand, 4);
  EXPECT_EQ(s.segment(), (std::vector<int>{0, 2, 3, 1}));
  for (int v : seg) EXPECT_EQ(s.occ[v].limit, 0) << v;
  for (int v : {0, 2, 3, 1}) EXPECT_EQ(s.occ[v].head, 10 + v) << v;
}

// The values of the pending entries from position from on, smallest first: only the set of
// entries of a segment matters, not their places in it.
std::vector<int> pending_values(int from = 0) {
  std::vector<int> v;
  for (int p = from; p < ORX_pending.tail; p++) v.push_back(ORX_pending.q[ORX_nitems + ORX_pending.q[p]]);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PendingList, TrimRemovesTheSmallValuesOfItsOwnSegmentOnly) {
  search_state s(20);
  // base 2; below it two entries of an outer level
  ORX_pending_insert(0, 15, 0);
  ORX_pending_insert(0, 11, 1);
  const int base = 2;
  ORX_pending_insert(base, 9, 2);
  ORX_pending_insert(base, 7, 3);
  ORX_pending_insert(base, 7, 4);
  ORX_pending_insert(base, -1, 5);  // no value: nothing happens
  EXPECT_EQ(ORX_pending.tail, 5);
  EXPECT_EQ(ORX_pending.q[20 + 5], -1);
  ORX_pending_insert(base, 7, 6);
  ORX_pending_insert(base, 8, 7);
  EXPECT_EQ(pending_values(base), (std::vector<int>{7, 7, 7, 8, 9}));
  ORX_pending_trim(base, 6);  // nothing at most 6
  EXPECT_EQ(ORX_pending.tail, 7);
  ORX_pending_trim(base, 7);
  EXPECT_EQ(pending_values(base), (std::vector<int>{8, 9}));
  for (int item : {3, 4, 6}) EXPECT_EQ(ORX_pending.q[20 + item], -1);
  EXPECT_EQ(ORX_pending.q[20 + 7], 8);
  ORX_pending_trim(base, 20);
  EXPECT_EQ(ORX_pending.tail, base);
  EXPECT_EQ(ORX_pending.q[20 + 2], -1);
  // the outer level's entries, below base, are untouched by both trims
  EXPECT_EQ(pending_values(), (std::vector<int>{11, 15}));
  EXPECT_EQ(ORX_pending.q[20 + 0], 15);
}

// The pending list against a plain model of its rules (a set of entries per level, a trim takes
// the entries of the innermost level whose value is at most the bound), with nested levels
// opened and closed at random and long segments.
TEST(PendingList, MatchesASetModelWithNestedSegments) {
  const int n = 400;
  search_state s(n);
  std::vector<std::vector<int>> model;  // items of each open level
  std::vector<int> bases, model_values(n, -1);
  unsigned seed = 12345;
  auto next = [&seed](int mod) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(mod));
  };
  bases.push_back(0);
  model.emplace_back();
  for (int round = 0; round < 6000; round++) {
    const int action = next(40);
    const int base = bases.back();
    if (action < 30) {
      int item = next(n);
      if (model_values[item] != -1) continue;
      int value = next(24) - 2;
      ORX_pending_insert(base, value, item);
      if (value >= 0) {
        model.back().push_back(item);
        model_values[item] = value;
      }
    } else if (action < 36) {
      int bound = next(20);
      ORX_pending_trim(base, bound);
      auto& level = model.back();
      for (size_t k = 0; k < level.size();) {
        if (model_values[level[k]] <= bound) {
          model_values[level[k]] = -1;
          level[k] = level.back();
          level.pop_back();
        } else {
          k++;
        }
      }
    } else if (action < 38 && bases.size() < 6) {
      bases.push_back(ORX_pending.tail);  // a child level starts
      model.emplace_back();
    } else if (bases.size() > 1) {
      ORX_pending_trim(base, n);  // the innermost level ends
      for (int item : model.back()) model_values[item] = -1;
      model.pop_back();
      bases.pop_back();
    }
    // every level's segment holds exactly that level's entries
    size_t at = 0;
    for (size_t level = 0; level < model.size(); level++) {
      const size_t end = level + 1 < bases.size() ? static_cast<size_t>(bases[level + 1])
                                                  : static_cast<size_t>(ORX_pending.tail);
      ASSERT_EQ(at, static_cast<size_t>(bases[level])) << "round " << round;
      std::vector<int> got(ORX_pending.q + at, ORX_pending.q + end), want = model[level];
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << "round " << round << " level " << level;
      at = end;
    }
    for (int x = 0; x < n; x++) ASSERT_EQ(ORX_pending.q[n + x], model_values[x]) << x;
  }
}

// Base database of the shrink examples: records with the given lengths, every ring single.
struct ring_base {
  std::vector<std::vector<int>> lists;
  std::vector<QUEUE> recs;
  explicit ring_base(const std::vector<int>& tails) {
    lists.resize(tails.size());
    recs.resize(tails.size());
    for (size_t t = 0; t < tails.size(); t++) {
      lists[t].assign(tails[t] + 1, 0);
      recs[t] = {static_cast<int>(t), tails[t], 1, lists[t].data()};
    }
    ORX_db = {recs.data(), static_cast<int>(sizeof(QUEUE)), static_cast<int>(tails.size()),
              static_cast<int>(tails.size()), -1};
  }
  ~ring_base() { ORX_db = {nullptr, 0, 0, 0, -1}; }
  std::vector<int> heads() const {
    std::vector<int> h;
    for (auto& r : recs) h.push_back(r.head);
    return h;
  }
};

// Merge work areas sized for db (and ORX_nitems), replacing those of an earlier case.
void fresh_work_areas(test_db& db) {
  free(TRSACT_shrink_buf);
  QUEUE_end(&TRSACT_shrink_queue);
  TRSACT_shrink_buf = TRSACT_shurink_init(&db.ary);
}

void expect_work_areas_clean(int n) {
  for (int e = 0; e <= 2 * n + 1; e++) ASSERT_EQ(TRSACT_shrink_buf[e], -1) << "entry " << e;
  EXPECT_EQ(TRSACT_shrink_queue.head, 0);
  EXPECT_EQ(TRSACT_shrink_queue.tail, 0);
}

struct shrink_expect {
  std::vector<int> items;
  int weight, head;
};

void expect_records(const test_db& db, const std::vector<shrink_expect>& want) {
  ASSERT_EQ(db.ary.used, static_cast<int>(want.size()));
  for (size_t t = 0; t < want.size(); t++) {
    SCOPED_TRACE(t);
    EXPECT_EQ(db.items(static_cast<int>(t)), want[t].items);
    EXPECT_EQ(db.recs[t].limit, want[t].weight);
    if (want[t].head >= 0) {
      EXPECT_EQ(db.recs[t].head, want[t].head);
    }
    EXPECT_EQ(db.recs[t].q[db.recs[t].tail], ORX_nitems);
  }
}

void undo_log(const test_db& db, int r0) {
  for (int j = db.ary.used; j < r0; j++) {
    ORX_ring_exchange(ORX_recs(&ORX_db), db.recs[j].head, db.recs[j].limit);
  }
}

// The rings live in the compact links while the small search runs (the records' heads, which
// threads share, stay as loaded), and in the records' heads otherwise.
TEST(Shrink, JoinsRingsLogsAndUndoes) {
  for (bool with_links : {true, false}) {
    SCOPED_TRACE(with_links ? "links" : "heads");
    search_state s(4);
    ring_base base({5, 3, 4, 2, 6});
    test_db db({{0, 1}, {2}, {0, 1}, {2}, {0, 1, 3}}, 4);
    fresh_work_areas(db);
    std::vector<int> links = base.heads();
    ORX_ring_next = with_links ? links.data() : nullptr;
    ORX_shrink(&db.ary);
    const std::vector<int> joined{2, 3, 0, 1, 4}, single{0, 1, 2, 3, 4};
    EXPECT_EQ(with_links ? links : base.heads(), joined);
    EXPECT_EQ(with_links ? base.heads() : links, single);
    expect_records(db, {{{2}, 2, 3}, {{0, 1}, 2, 2}, {{0, 1, 3}, 1, 4}});
    EXPECT_EQ(db.recs[3].head, 0);
    EXPECT_EQ(db.recs[3].limit, 2);
    EXPECT_EQ(db.recs[4].head, 3);
    EXPECT_EQ(db.recs[4].limit, 1);
    expect_work_areas_clean(4);
    undo_log(db, 5);
    ORX_ring_next = nullptr;
    EXPECT_EQ(links, single);
    EXPECT_EQ(base.heads(), single);
  }
}

TEST(Shrink, SurvivorDependsOnListLengthParity) {
  {
    SCOPED_TRACE("three [0 1]: the last survives, merges nearest first");
    search_state s(3);
    ring_base base({2, 2, 2});
    test_db db({{0, 1}, {0, 1}, {0, 1}}, 3);
    fresh_work_areas(db);
    ORX_shrink(&db.ary);
    expect_records(db, {{{0, 1}, 3, 2}});
    EXPECT_EQ(std::make_pair(db.recs[1].head, db.recs[1].limit), std::make_pair(0, 2));
    EXPECT_EQ(std::make_pair(db.recs[2].head, db.recs[2].limit), std::make_pair(1, 2));
    undo_log(db, 3);
    EXPECT_EQ(base.heads(), (std::vector<int>{0, 1, 2}));
  }
  {
    SCOPED_TRACE("three [0]: the first survives");
    search_state s(3);
    ring_base base({1, 1, 1});
    test_db db({{0}, {0}, {0}}, 3);
    fresh_work_areas(db);
    ORX_shrink(&db.ary);
    expect_records(db, {{{0}, 3, 0}});
    EXPECT_EQ(std::make_pair(db.recs[1].head, db.recs[1].limit), std::make_pair(2, 0));
    EXPECT_EQ(std::make_pair(db.recs[2].head, db.recs[2].limit), std::make_pair(1, 0));
  }
  {
    SCOPED_TRACE("all distinct: untouched");
    search_state s(3);
    ring_base base({1, 1, 2});
    test_db db({{0}, {1}, {0, 1}}, 3);
    fresh_work_areas(db);
    ORX_shrink(&db.ary);
    expect_records(db, {{{0}, 1, 0}, {{1}, 1, 1}, {{0, 1}, 1, 2}});
    EXPECT_EQ(base.heads(), (std::vector<int>{0, 1, 2}));
    expect_work_areas_clean(3);
  }
}

TEST(ShrinkIntersect, MergesEqualLowerPartsAndIntersectsUpperParts) {
  {
    search_state s(8);
    test_db db({{0, 2, 3, 5, 6}, {1, 3, 6}, {0, 2, 3, 5, 7}, {0, 2, 3, 4, 5, 6}}, 8, {1, 2, 3, 4});
    fresh_work_areas(db);
    ORX_shrink_intersect(&db.ary, 3);
    expect_records(db, {{{1, 3, 6}, 2, -1}, {{0, 2, 3, 5}, 8, -1}});
    expect_work_areas_clean(8);
  }
  {
    SCOPED_TRACE("disjoint upper parts end right after the item");
    search_state s(8);
    test_db db({{1, 2, 4}, {1, 2, 5, 6}, {1, 2, 7}}, 8, {1, 1, 1});
    fresh_work_areas(db);
    ORX_shrink_intersect(&db.ary, 2);
    expect_records(db, {{{1, 2}, 3, -1}});
  }
}

// Probe fixture: base transactions as given, bitmaps for those named, tail positions on the
// last items, the moved list sized for them.
struct probe_state {
  test_db base;
  std::vector<BARRAY> bitmaps;
  std::vector<std::vector<uint32_t>> words;
  std::vector<int*> marks;
  std::vector<int> moved;
  probe_state(const std::vector<std::vector<int>>& items, int n, const std::vector<int>& with_bitmap)
      : base(items, n) {
    ORX_db = base.ary;
    const size_t T = items.size();
    bitmaps.assign(T, BARRAY{nullptr, 0});
    words.resize(T);
    for (int t : with_bitmap) {
      words[t].assign(BARRAY_words(n), 0);
      bitmaps[t] = {words[t].data(), n};
      for (int v : items[t]) BARRAY_set(&bitmaps[t], v);
    }
    marks.resize(T);
    for (size_t t = 0; t < T; t++) marks[t] = base.recs[t].q + base.recs[t].tail - 1;
    moved.assign(2 * T + 1, 0);
    ORX_BA = bitmaps.data();
    ORX_Tmark = marks.data();
    ORX_Tmark_moved = {0, 0, static_cast<int>(2 * T + 1), moved.data()};
  }
  ~probe_state() {
    ORX_db = {nullptr, 0, 0, 0, -1};
    ORX_BA = nullptr;
    ORX_Tmark = nullptr;
    ORX_Tmark_moved = {0, 0, 0, nullptr};
  }
  void expect_marks_back() {
    for (size_t t = 0; t < marks.size(); t++)
      EXPECT_EQ(ORX_Tmark[t], base.recs[t].q + base.recs[t].tail - 1) << "transaction " << t;
  }
};

TEST(ClosureProbe, AnswersOnBaseTransactions) {
  struct probe_case {
    const char* name;
    std::vector<int> with_bitmap;
    std::vector<int> in_itemset;
    int bound;
    int result;
    std::vector<int> entries = {0, 1, 2};
  };
  // item 2 stands in transactions 0, 1, 2; items 5 and 7 in all three, 6 only in two
  const probe_case cases[] = {
      {"largest common item, tail positions", {}, {}, 3, 7},
      {"largest common item, bitmaps", {0, 1, 2}, {}, 3, 7},
      {"mixed", {1}, {}, 3, 7},
      {"item of the itemset skipped", {}, {7}, 3, 5},
      {"items of the itemset only", {0}, {7, 5}, 3, -1},
      {"bound above every item", {}, {}, 9, -1},
      {"two entries, the other with a bitmap", {0, 1, 2}, {}, 3, 7, {0, 1}},
      {"two entries, itemset item skipped", {0, 1, 2}, {7}, 3, 5, {1, 2}},
      {"two entries, nothing common above the bound", {0, 1, 2}, {7, 5}, 3, -1, {0, 1}},
      {"two entries sharing an item outside the itemset", {0, 1, 2}, {7, 5}, 3, 6, {0, 2}},
      {"two entries, tail positions", {}, {7}, 3, 5, {0, 1}},
      {"one entry of weight 1: its largest item", {}, {}, 3, 8, {1}},
      {"one entry, items of the itemset skipped", {1}, {8, 7}, 3, 5, {1}},
      {"one entry, only itemset items from the bound on", {}, {8, 7, 5, 3}, 3, -1, {1}},
      {"one entry, bound above its items", {}, {}, 9, -1, {1}},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.name);
    search_state s(9);
    probe_state p({{1, 2, 5, 6, 7}, {2, 3, 5, 7, 8}, {0, 2, 5, 6, 7}}, 9, c.with_bitmap);
    for (int v : c.in_itemset) ORX_ary[v] = -1;
    s.set_list(2, c.entries);
    s.occ[2].limit = static_cast<int>(c.entries.size());
    EXPECT_EQ(ORX_closure_probe(&ORX_db, &s.occ[2], c.bound), c.result);
    p.expect_marks_back();
    if (c.bound == 9) {
      EXPECT_EQ(ORX_Tmark_moved.tail, 0);
    }
  }
}

TEST(ClosureProbe, ReachAndCommonPairsGiveThePlainAnswers) {
  // Long random transactions (so that scans take the common items of pairs), every one holding
  // item 2; the same probes answered on the plain path, then with the reach table and the pair
  // store, which is met again and again, must agree with the definition.
  const int n = 80;
  for (uint64_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    rng r{seed};
    std::vector<std::vector<int>> items(8);
    std::vector<int> freq(n, 0);
    for (auto& t : items) {
      for (int c = 0; c < n; c++)
        if (c == 2 || r.chance(c < 40 ? 70 : 35)) t.push_back(c);
      for (int c : t) freq[c]++;
    }
    std::vector<int> with_bitmap;
    for (int t = 0; t < 8; t++)
      if (r.chance(50)) with_bitmap.push_back(t);
    search_state s(n);
    probe_state p(items, n, with_bitmap);
    std::vector<std::vector<int>> lists;
    std::vector<std::vector<int>> in_itemset;
    for (int k = 0; k < 30; k++) {
      std::vector<int> entries;
      for (int t = 0; t < 8; t++)
        if (r.chance(40)) entries.push_back(t);
      if (entries.empty()) entries.push_back(r.below(8));
      lists.push_back(entries);
      std::vector<int> marked;
      for (int c = 3; c < n; c++)
        if (r.chance(10)) marked.push_back(c);
      in_itemset.push_back(marked);
    }
    auto expected = [&](int k) {
      for (int c = n - 1; c >= 3; c--) {
        if (std::count(in_itemset[k].begin(), in_itemset[k].end(), c)) continue;
        bool all = true;
        for (int t : lists[k]) all = all && std::count(items[t].begin(), items[t].end(), c) > 0;
        if (all) return c;
      }
      return -1;
    };
    for (int shared = 0; shared < 2; shared++) {
      SCOPED_TRACE(shared ? "reach and pairs" : "plain");
      if (shared) {
        for (int c = 0; c < n; c++) s.occ[c].limit = freq[c];
        ORX_item_reach_init();
        ORX_pair_cache_init();
        for (int c = 0; c < n; c++) s.occ[c].limit = 0;
      }
      for (int round = 0; round < 2; round++) {
        for (size_t k = 0; k < lists.size(); k++) {
          for (int c : in_itemset[k]) ORX_ary[c] = -1;
          s.set_list(2, lists[k]);
          s.occ[2].limit = static_cast<int>(lists[k].size());
          EXPECT_EQ(ORX_closure_probe(&ORX_db, &s.occ[2], 3), expected(static_cast<int>(k)));
          p.expect_marks_back();
          for (int c : in_itemset[k]) ORX_ary[c] = 0;
        }
      }
      if (shared) {
        EXPECT_GT(ORX_pair_cache.used, 0u);
        ORX_pair_cache_end();
        ORX_item_reach_end();
      }
    }
  }
}

TEST(ClosureProbe, FollowsMergeRings) {
  // once through the records' links, once through the search's compact copy of them
  for (bool with_copy : {false, true}) {
    SCOPED_TRACE(with_copy ? "links copied" : "record links");
    search_state s(9);
    // base transactions 0 and 1 merged into one conditional record (ring 0 -> 1 -> 0);
    // 6 is in transaction 0 only, 5 in both
    probe_state p({{2, 5, 6}, {2, 5, 8}, {2, 5, 6, 8}}, 9, {});
    ORX_recs(&ORX_db)[0].head = 1;
    ORX_recs(&ORX_db)[1].head = 0;
    std::vector<int> links = {1, 0, 2};
    ORX_ring_next = with_copy ? links.data() : nullptr;
    test_db cond({{2}, {2}}, 9, {2, 1}, {0, 2});
    s.set_list(2, {0, 1});
    s.occ[2].limit = 3;
    EXPECT_EQ(ORX_closure_probe(&cond.ary, &s.occ[2], 3), 5);
    p.expect_marks_back();
    // the merged record alone: one entry of weight 2, both ring members decide
    s.set_list(2, {0});
    s.occ[2].limit = 2;
    EXPECT_EQ(ORX_closure_probe(&cond.ary, &s.occ[2], 3), 5);
    p.expect_marks_back();
    ORX_ring_next = nullptr;
    ORX_recs(&ORX_db)[0].head = 0;
    ORX_recs(&ORX_db)[1].head = 1;
  }
}

}  // namespace
