// Depth-first search for large thresholds. A level with item x counts all items over the
// transactions holding its itemset, so the closure above x is seen directly: a level whose
// largest closure item lies above x reports nothing and hands that item back to its parent as
// the candidate's pending value. Conditional databases keep the candidates above and below x
// and x itself; merging intersects the upper parts of records with equal lower parts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "output/output.h"
#include "search/guide.h"
#include "search/search.h"
#include "state.h"
#include "trsact/trsact.h"

// Any positive count keeps x in every record of the level's database. The children add their
// weights to it before clearing it, so a small marker (rather than the minimum support) keeps
// that sum inside the int range for every minimum support.
static const int LEVEL_ITEM_MARK = 1;

// Takes every candidate off the segment and clears its count; lists stay (they belong to the
// parent's level or to items not yet processed).
static void clear_candidate_counts() {
  while (ORX_cand.tail > ORX_cand.head) ORX_occ_rec(ORX_cand.q[--ORX_cand.tail])->limit = 0;
}

// Number of candidates below x in the segment; *largest gets the greatest of them (-1 if none).
static int count_lower(int x, int* largest) {
  int j = 0, c = -1;
  for (int pos = ORX_cand.head; pos < ORX_cand.tail; pos++) {
    const int v = ORX_cand.q[pos];
    if (v < x) {
      j++;
      if (v > c) c = v;
    }
  }
  *largest = c;
  return j;
}

static int level_large(ARY* database, int x, int p, bool count_only);

// Builds the level's database, fills its lower candidates' lists and runs the candidate loop.
static void descend(ARY* database, int x, int pairs, int size, int j, int c, int base) {
  const int n = ORX_nitems;
  QUEUE* ox = ORX_occ_rec(x);
  ox->limit = LEVEL_ITEM_MARK;
  ARY D;
  TRSACT_mk_freq_trsact_full(ox, &D, database, static_cast<size_t>(pairs) + ox->tail, c, n - 1);
  int* item_buf = ORX_recs(&D)[0].q;  // taken before the merge moves records
  if (j >= 2 && D.used > 5) ORX_shrink_intersect(&D, x);
  ORX_fill_occ(&ORX_occ, x - 1, &D);
  ORX_keep_lower(&ORX_cand, x);
  // Distinct items: the decreasing order is unique, whichever sort produces it; item-scan
  // counting usually leaves it sorted already.
  int* begin = ORX_cand.q + ORX_cand.head;
  int* end = ORX_cand.q + ORX_cand.tail;
  if (!std::is_sorted(begin, end, std::greater<int>())) std::sort(begin, end, std::greater<int>());
  ORX_GUIDE* const g = ORX_guide;
  ORX_FRAME* const fr = g ? ORX_guide_open(g, base) : nullptr;
  if (g) ORX_guide_seed_pending(g, base);
  int e = 1;
  while (ORX_cand.tail > ORX_cand.head) {
    const int f = ORX_cand.q[--ORX_cand.tail];
    int mode = ORX_FULL;
    if (g) {
      mode = ORX_guide_mode(g, f);
      if (mode == ORX_STOP) {
        ORX_cand.tail++;
        break;
      }
      fr->cur = f;
      fr->seg = ORX_cand.q;
      fr->seg_head = ORX_cand.head;
      fr->seg_tail = ORX_cand.tail;
      if (mode == ORX_FULL) ORX_guide_poll(g);
    }
    if (size + e >= ORX_min_size && mode != ORX_SKIP) {
      ORX_pending_trim_fast(base, f, n);
      if (ORX_pending.q[n + f] == -1) {
        if (g) g->depth++;
        ORX_pending_insert(base, level_large(&D, f, x, mode == ORX_PASS), f);
        if (g) g->depth--;
      }
    }
    QUEUE* of = ORX_occ_rec(f);
    of->limit = 0;
    of->tail = 0;
    e++;
  }
  // A guided loop may end before its last candidates: they are cleared as if taken.
  while (ORX_cand.tail > ORX_cand.head) {
    QUEUE* of = ORX_occ_rec(ORX_cand.q[--ORX_cand.tail]);
    of->limit = 0;
    of->tail = 0;
  }
  ORX_pending_trim(base, n);
  free(item_buf);
  ARY_end(&D);
}

// One level; p is the parent's item, or -1 at the first level. With count_only the level only
// answers the closure test (its result), reporting and searching nothing: a guided walk passes
// over a subtree that way, since the parent's pending list needs that answer.
static int level_large(ARY* database, int x, int p, bool count_only) {
  const int n = ORX_nitems;
  const int base = ORX_pending.tail;
  const int saved_head = ORX_cand.head;
  ORX_cand.head = ORX_cand.tail;
  const int top = ORX_itemset.tail;
  ORX_itemset.q[ORX_itemset.tail++] = x;
  QUEUE* ox = ORX_occ_rec(x);
  ORX_cur_sup = ox->head;
  int result = -1;

  const int pairs = ORX_count_freq(ox, n - 1, database, &ORX_cand);
  // The parent's item and x occur in every counted record; cleared, they cannot become
  // candidates or closure items.
  if (ORX_itemset.tail >= 2 && p >= 0) ORX_occ_rec(p)->limit = 0;
  ox->limit = 0;
  const int m = ORX_take_closure(&ORX_itemset, &ORX_cand);
  if (m > x) {
    clear_candidate_counts();
    result = m;
  } else if (count_only) {
    clear_candidate_counts();
  } else {
    const int size = ORX_itemset.tail;
    if (!ORX_guide || ORX_guide_reports(ORX_guide)) ORX_record_solution(size);
    int c;
    const int j = count_lower(x, &c);
    if (ORX_cand.tail == ORX_cand.head || j == 0 || size + j < ORX_min_size ||
        (size >= ORX_cur_sup && ORX_ntype != 0)) {
      clear_candidate_counts();
    } else {
      descend(database, x, pairs, size, j, c, base);
    }
  }
  ORX_cand.head = saved_head;
  ORX_itemset.tail = top;
  return result;
}

int ORX_iter_large(ARY* database, int x, int p) { return level_large(database, x, p, false); }

void ORX_large_begin() {
  const int n = ORX_nitems;
  for (int i = 0; i < n; i++) {
    QUEUE* o = ORX_occ_rec(i);
    o->head = o->limit;
    o->limit = 0;
  }
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  for (int i = 0; i < start && i < n; i++) {
    QUEUE* o = ORX_occ_rec(i);
    o->tail = 0;
    o->limit = 0;
  }
}

// The first level of a guided walk: the thread's occurrence lists start empty, and an item's
// list over ORX_db and its frequency are copied in from the prepared lists before it is entered.
static void first_level_guided(ORX_GUIDE* g) {
  const int n = ORX_nitems;
  const QUEUE* prepared = g->root_occ;
  ORX_FRAME* fr = ORX_guide_open(g, 0);
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  for (int i = start; i < n; i++) {
    const int mode = ORX_guide_mode(g, i);
    if (mode == ORX_STOP) break;
    if (mode == ORX_PASS) continue;  // nothing of the first level outlives its item
    fr->cur = i;
    if (mode == ORX_FULL) ORX_guide_poll(g);
    QUEUE* o = ORX_occ_rec(i);
    const QUEUE& pi = prepared[i];
    o->head = pi.head;
    o->tail = pi.tail;
    o->limit = 0;
    memcpy(o->q, pi.q, sizeof(int) * static_cast<size_t>(pi.tail));
    g->depth = 1;
    level_large(&ORX_db, i, -1, false);
    g->depth = 0;
    o->limit = 0;
    o->tail = 0;
    // Only the piece that runs i in full at the first level has the whole item to count.
    if (mode == ORX_FULL && g->k == 0) PROG_first_item_done(i);
  }
}

void ORX_large_first_level() {
  if (ORX_guide) {
    first_level_guided(ORX_guide);
    return;
  }
  const int n = ORX_nitems;
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  for (int i = start; i < n; i++) {
    // At the first level a greater closure item just means i is not entered further.
    level_large(&ORX_db, i, -1, false);
    QUEUE* o = ORX_occ_rec(i);
    o->limit = 0;
    o->tail = 0;
    PROG_first_item_done(i);
  }
}

void ORX_run_large() {
  ORX_large_begin();
  ORX_large_first_level();
}
