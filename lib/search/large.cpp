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
#include "miner/state.h"
#include "loading/trsact.h"
#include "threads/stats.h"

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

// What a level does after its count: search (the serial run), or only answer the closure test
// (a guided walk passing over a subtree, whose parent's pending list needs the answer), or also
// give what the walk weighs the subtree by.
enum LevelMode { LEVEL_SEARCH, LEVEL_COUNT, LEVEL_WEIGH };
// A weighed level: its counted pairs, and its lower candidates (0 when it searches no children),
// at most the records' mean length: the subtree is no deeper than its records are long.
// With out, the count itself as well (see ORX_COUNTED), in out[0 .. out_len).
struct LevelCount {
  int pairs;
  int j;
  int* out;
  int out_len;
};

static int level_large(ARY* database, int x, int p, LevelMode mode, LevelCount* count,
                       const int* counted = nullptr);

// The lower candidates the walk weighs a level by: at most the mean length of its records.
static int walk_depth(int j, int pairs, int records) {
  return std::min(j, pairs / std::max(1, records));
}

// The walk's step for a candidate f that the serial run would enter: counts f's level; a light
// subtree (or one the closure test ends) joins the loop's run, which a piece searches in its
// place, and a heavy one ends the run and is walked by this thread, so that every byte keeps its
// place in the output. Returns f's pending value, as the serial run's call would.
static int walk_candidate(ARY* D, int f, int x, int size, int e, ORX_FRAME* fr,
                          const ORX_WALK* walk) {
  LevelCount count;
  count.out = ORX_guide->counted;
  count.out_len = 0;
  PAR_STAT_DO(const long long weigh_start = par_stats::now_ns());
  const int value = level_large(D, f, x, LEVEL_WEIGH, &count);
  PAR_STAT_ADD(WEIGH_NS, par_stats::now_ns() - weigh_start);
  PAR_STAT_ADD(WEIGHED, 1);
  // The run that takes f starts from this count rather than making it again.
  const int* const counted = count.out_len > 0 ? count.out : nullptr;
  if (value != -1) {
    // Nothing below f is searched: it only needs a place in a run that is open already.
    if (fr->run && !walk->add(fr, x, size, e, f, 0, counted, count.out_len)) walk->flush(fr);
    return value;
  }
  const double w = walk->weight(count.pairs, count.j);
  if (w <= walk->light_max) {
    if (walk->add(fr, x, size, e, f, w, counted, count.out_len)) return -1;
    // Searched here, after the run before it, and not walked.
    walk->flush(fr);
    ORX_GUIDE* const g = ORX_guide;
    g->walk = nullptr;
    const int value_searched = level_large(D, f, x, LEVEL_SEARCH, nullptr);
    g->walk = walk;
    return value_searched;
  }
  walk->flush(fr);
  return level_large(D, f, x, LEVEL_SEARCH, nullptr);
}

// The candidate loop of the level with item x and database D: its candidates are the segment on
// ORX_cand (the smallest at the tail), its pending segment starts at base, e candidates were
// taken before. fr is the loop's frame in a guided walk, none otherwise; run, the run handed
// over whose candidates the segment holds, in its order, none otherwise.
static void candidate_loop(ARY* D, int x, int size, int e, int base, ORX_FRAME* fr,
                           const ORX_RUN* run = nullptr) {
  const int n = ORX_nitems;
  ORX_GUIDE* const g = ORX_guide;
  const ORX_WALK* const walk = g ? g->walk : nullptr;
  int taken = 0;
  while (ORX_cand.tail > ORX_cand.head) {
    const int f = ORX_cand.q[--ORX_cand.tail];
    const int* counted = nullptr;
    if (run && taken < run->ncand && run->cand[taken] == f && run->counted_at[taken] >= 0) {
      counted = run->counted + run->counted_at[taken];
    }
    taken++;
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
    } else {
      ORX_poll();
    }
    bool entered = false;
    if (size + e >= ORX_min_size && mode != ORX_SKIP) {
      ORX_pending_trim_fast(base, f, n);
      if (ORX_pending.q[n + f] == -1) {
        entered = true;
        if (g) g->depth++;
        int value;
        if (walk && mode == ORX_FULL) {
          value = walk_candidate(D, f, x, size, e, fr, walk);
        } else {
          value = level_large(D, f, x, mode == ORX_PASS ? LEVEL_COUNT : LEVEL_SEARCH, nullptr,
                              counted);
        }
        ORX_pending_insert(base, value, f);
        if (g) g->depth--;
      }
    }
    // A candidate that is not entered keeps its place in an open run all the same: the piece
    // passes it by as this loop does.
    if (!entered && walk && fr->run && !walk->add(fr, x, size, e, f, 0, nullptr, 0)) {
      walk->flush(fr);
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
  if (walk) walk->flush(fr);
}

// Builds the level's database, fills its lower candidates' lists and runs the candidate loop.
static void descend(ARY* database, int x, int pairs, int size, int j, int c, int base) {
  const int n = ORX_nitems;
  QUEUE* ox = ORX_occ_rec(x);
  ox->limit = LEVEL_ITEM_MARK;
  ORX_LEVEL_DB level;
  ARY& D = level.db;
  TRSACT_mk_freq_trsact_full(ox, &D, database, static_cast<size_t>(pairs) + ox->tail, c, n - 1);
  level.items = ORX_recs(&D)[0].q;  // taken before the merge moves records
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
  if (g) {
    ORX_guide_seed_pending(g, base);
    fr->db = &D;
  }
  candidate_loop(&D, x, size, 1, base, fr);
  ORX_pending_trim(base, n);
  if (fr && fr->hold) {
    // The pieces carved from this loop read a copy of the database: the last one out frees it.
    g->walk->release(fr->hold);
    fr->hold = nullptr;
  }
}

// Puts the count of a level (see ORX_COUNTED) back as counting would leave it: the sifted
// segment with its counts and the closure items on the itemset. Returns the pairs counted.
static int restore_count(const int* counted) {
  QUEUE* const occ = ORX_occ_rec(0);
  const int len = counted[2];
  const int* items = counted + 3;
  const int* counts = items + len;
  for (int i = 0; i < len; i++) {
    ORX_cand.q[ORX_cand.tail++] = items[i];
    occ[items[i]].limit = counts[i];
  }
  const int* closure = counts + len;
  for (int i = 1; i <= closure[0]; i++) ORX_itemset.q[ORX_itemset.tail++] = closure[i];
  return counted[1];
}

// Writes the count of a level into out (see ORX_COUNTED); top is the itemset's size before x.
static int save_count(int* out, int m, int x, int pairs, int top) {
  if (m > x) {
    out[0] = m;
    return 1;
  }
  const QUEUE* const occ = ORX_occ_rec(0);
  const int len = ORX_cand.tail - ORX_cand.head;
  out[0] = -1;
  out[1] = pairs;
  out[2] = len;
  int* items = out + 3;
  int* counts = items + len;
  for (int i = 0; i < len; i++) {
    const int c = ORX_cand.q[ORX_cand.head + i];
    items[i] = c;
    counts[i] = occ[c].limit;
  }
  int* closure = counts + len;
  closure[0] = ORX_itemset.tail - top - 1;
  for (int i = 1; i <= closure[0]; i++) closure[i] = ORX_itemset.q[top + i];
  return static_cast<int>(closure + 1 + closure[0] - out);
}

// One level; p is the parent's item, or -1 at the first level. counted, when given, is the
// level's count made before over the same database and list (see ORX_COUNTED), which the level
// takes instead of counting.
static int level_large(ARY* database, int x, int p, LevelMode mode, LevelCount* count,
                       const int* counted) {
  const int n = ORX_nitems;
  const int base = ORX_pending.tail;
  const int saved_head = ORX_cand.head;
  ORX_cand.head = ORX_cand.tail;
  const int top = ORX_itemset.tail;
  ORX_itemset.q[ORX_itemset.tail++] = x;
  QUEUE* ox = ORX_occ_rec(x);
  ORX_cur_sup = ox->head;
  int result = -1;

  int pairs = 0;
  int m = -1;
  if (counted) {
    m = counted[0];
    if (m == -1) pairs = restore_count(counted);
  } else {
    pairs = ORX_count_freq(ox, n - 1, database, &ORX_cand);
    // The parent's item and x occur in every counted record; cleared, they cannot become
    // candidates or closure items.
    if (ORX_itemset.tail >= 2 && p >= 0) ORX_occ_rec(p)->limit = 0;
    ox->limit = 0;
    m = ORX_take_closure(&ORX_itemset, &ORX_cand);
  }
  if (mode == LEVEL_WEIGH && count->out) count->out_len = save_count(count->out, m, x, pairs, top);
  if (m > x) {
    clear_candidate_counts();
    result = m;
  } else if (mode == LEVEL_COUNT) {
    PAR_STAT_ADD(PASS_LEVELS, 1);
    clear_candidate_counts();
  } else {
    const int size = ORX_itemset.tail;
    int c;
    const int j = count_lower(x, &c);
    const bool leaf = ORX_cand.tail == ORX_cand.head || j == 0 || size + j < ORX_min_size ||
                      (size >= ORX_cur_sup && ORX_ntype != 0);
    if (mode == LEVEL_WEIGH) {
      count->pairs = pairs;
      count->j = leaf ? 0 : walk_depth(j, pairs, ox->tail);
      clear_candidate_counts();
    } else {
      ORX_GUIDE* const g = ORX_guide;
      if (!g || ORX_guide_reports(g)) ORX_record_solution(size);
      if (leaf) {
        clear_candidate_counts();
      } else if (g && g->may_walk && !g->walk && g->depth == g->k + 1 &&
                 g->may_walk->weight(pairs, walk_depth(j, pairs, ox->tail)) >
                     g->may_walk->light_max) {
        // A heavy subtree at the top of a piece: this thread walks it (see ORX_WALK).
        g->may_walk->begin();
        g->walk = g->may_walk;
        descend(database, x, pairs, size, j, c, base);
        g->walk = nullptr;
        g->may_walk->end();
      } else {
        descend(database, x, pairs, size, j, c, base);
      }
    }
  }
  ORX_cand.head = saved_head;
  ORX_itemset.tail = top;
  return result;
}

int ORX_iter_large(ARY* database, int x, int p) {
  return level_large(database, x, p, LEVEL_SEARCH, nullptr);
}

void ORX_large_run(const ORX_RUN* r) {
  const int n = ORX_nitems;
  ORX_GUIDE* const g = ORX_guide;
  memcpy(ORX_itemset.q, r->itemset, sizeof(int) * static_cast<size_t>(r->size));
  ORX_itemset.tail = r->size;
  for (int i = 0; i < r->pending_len; i++) {
    ORX_pending.q[i] = r->pending[i];
    ORX_pending.q[n + r->pending[i]] = r->pending_value[i];
  }
  ORX_pending.tail = r->pending_len;
  // The loop's segment, the smallest candidate at the tail, with each candidate's list and count
  // as the loop left them for it.
  ORX_cand.head = ORX_cand.tail = 0;
  for (int i = r->ncand - 1; i >= 0; i--) {
    const int c = r->cand[i];
    QUEUE* o = ORX_occ_rec(c);
    const int from = r->occ_at[c];
    const int len = r->occ_at[c + 1] - from;
    memcpy(o->q, r->occ + from, sizeof(int) * static_cast<size_t>(len));
    o->tail = len;
    o->head = r->heads[c];
    o->limit = 0;
    ORX_cand.q[ORX_cand.tail++] = c;
  }
  ORX_FRAME* const fr = ORX_guide_open(g, r->base);
  candidate_loop(r->db, r->x, r->size, r->e, r->base, fr, r);
  ORX_cand.head = ORX_cand.tail = 0;
  // The loop's own segment, then what was handed in below it.
  ORX_pending_trim(r->base, n);
  for (int i = 0; i < r->base && i < ORX_pending.tail; i++) {
    ORX_pending.q[n + ORX_pending.q[i]] = -1;
  }
  ORX_pending.tail = 0;
  ORX_itemset.tail = 0;
}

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
// list over ORX_db and its frequency come from the prepared lists before it is entered. The
// prepared list itself is read while the item's level runs (no level below writes the list of
// the item it runs under), so the thread's own room for it is touched only by the levels below
// where the item is a lower candidate, as far as its lists there reach.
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
    {
      // The thread's own room comes back however the level ends (a stop unwinds through it),
      // so that the thread gives back its own memory, never the prepared list.
      struct Borrow {
        QUEUE* o;
        int* own;
        ~Borrow() { o->q = own; }
      } borrow{o, o->q};
      o->q = pi.q;  // only read
      g->depth = 1;
      level_large(&ORX_db, i, -1, LEVEL_SEARCH, nullptr);
      g->depth = 0;
    }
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
    ORX_poll();
    // At the first level a greater closure item just means i is not entered further.
    level_large(&ORX_db, i, -1, LEVEL_SEARCH, nullptr);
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
