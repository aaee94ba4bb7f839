// Depth-first search for small thresholds. A level with itemset P and item x counts only items
// below x; whether a candidate f is a prefix-preserving extension (no item above f outside P in
// every transaction holding P + f) is settled by the closure probe on the base transactions
// before descending. Every level puts back what it changed before it returns:
//   itemset tail and item marks, its candidate segment and the segment head, its pending
//   segment, the counts and lists of its candidates, and the ring joins of its shrink.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "containers/msg.h"
#include "output/output.h"
#include "search/guide.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/trsact.h"

// Sorts the candidate segment into decreasing item order. Candidates are distinct items, so the
// order is unique whichever way it is produced. Item-scan counting leaves it sorted already.
// The candidates are exactly the items below x with a positive count (every other count below
// x is 0): when they are dense below x, a downward scan of the counts lists them in order with
// one independent load per item and no branch on the data. Short segments otherwise go through
// std::sort (no allocation, no comparator call per step, unlike the library qsort); longer
// ones are marked in the bit set and read back word by word, which costs x / 64 word reads
// plus one step per candidate. The set is left clear.
static void sort_segment_desc(int x) {
  int* begin = ORX_cand.q + ORX_cand.head;
  int* end = ORX_cand.q + ORX_cand.tail;
  if (std::is_sorted(begin, end, std::greater<int>())) return;
  if (x <= 4 * (end - begin)) {
    const QUEUE* occ = ORX_occ_rec(0);
    int* out = begin;
    // Branch-free append: each item is stored at out and out moves on only for a candidate.
    // The store past the last candidate stays in the stack's room: the active segments hold
    // distinct items, at most n of the 2n + 2 slots.
    for (int i = x - 1; i >= 0; i--) {
      *out = i;
      out += occ[i].limit > 0;
    }
    assert(out == end);
    return;
  }
  if (end - begin < 16 || !ORX_item_bits) {
    std::sort(begin, end, std::greater<int>());
    return;
  }
  for (const int* c = begin; c < end; c++) ORX_item_bits[*c >> 6] |= uint64_t{1} << (*c & 63);
  // Read back from the lowest bit up, filling the segment from its end: clearing the lowest
  // set bit is a one-step chain, where finding the highest one would put a bit scan on it.
  int* out = end;
  for (int w = 0, words = ((x - 1) >> 6) + 1; w < words; w++) {
    uint64_t word = ORX_item_bits[w];
    ORX_item_bits[w] = 0;
    while (word) {
      *--out = (w << 6) + __builtin_ctzll(word);
      word &= word - 1;
    }
  }
  assert(out == begin);
}

// Takes every candidate off the segment, clearing its count and its list.
static void drop_candidates() {
  while (ORX_cand.tail > ORX_cand.head) {
    QUEUE* o = ORX_occ_rec(ORX_cand.q[--ORX_cand.tail]);
    o->limit = 0;
    o->tail = 0;
  }
}

// The candidate loop of a level whose conditional database D is filled in: candidates in
// increasing order, each trimmed against the pending list, probed and entered or remembered.
static void explore_candidates(ARY* D, int size, int base) {
  const int n = ORX_nitems;
  // The segment's bounds and the list arrays stay in locals: the loop's stores into occurrence
  // records would otherwise force the globals to be read again every round. A child opens its
  // segment at the candidate stack's tail, so the global tail is written before each descent.
  const int* seg = ORX_cand.q;
  const int head = ORX_cand.head;
  int tail = ORX_cand.tail;
  const int* pending = ORX_pending.q;
  const int* pending_value = pending + n;
  const int min_size = ORX_min_size;
  ORX_GUIDE* const g = ORX_guide;
  ORX_FRAME* const fr = g ? ORX_guide_open(g, base) : nullptr;
  // The smallest value in this level's pending segment (its heap root), INT_MAX while the
  // segment is empty: a trim is due exactly when it is at most the candidate. Only this loop's
  // inserts and trims change the segment; a child leaves it as it found it.
  int segment_min = g ? ORX_guide_seed_pending(g, base) : INT_MAX;
  int e = 1;  // candidates taken so far, this one included
  while (tail > head) {
    const int f = seg[--tail];
    int mode = ORX_FULL;
    if (g) {
      mode = ORX_guide_mode(g, f);
      if (mode == ORX_STOP) {
        tail++;
        break;
      }
      fr->cur = f;
      fr->seg = seg;
      fr->seg_head = head;
      fr->seg_tail = tail;
      if (mode == ORX_FULL) ORX_guide_poll(g);
    } else {
      ORX_poll();
    }
    QUEUE* of = ORX_occ_rec(f);
    // Most candidates are pending in an enclosing level and pass by here. The trim may wait
    // for the next probe: it changes only this level's segment, whose entries name candidates
    // already taken, never f, and a later trim removes all that an earlier one would have.
    if (size + e >= min_size && mode != ORX_SKIP && pending_value[f] == -1) {
      if (segment_min <= f) {
        ORX_pending_trim(base, f);
        segment_min = ORX_pending.tail > base ? pending_value[pending[base]] : INT_MAX;
      }
      const int v = ORX_closure_probe(D, of, f + 1);
      if (v == -1) {
        if (mode != ORX_PASS) {
          ORX_cand.tail = tail;
          if (g) g->depth++;
          ORX_iter_small(D, f);
          if (g) g->depth--;
        }
      } else {
        ORX_pending_insert(base, v, f);
        if (v < segment_min) segment_min = v;
      }
    }
    of->limit = 0;
    of->tail = 0;
    e++;
  }
  // A guided loop may end before its last candidates: they are cleared as if taken.
  while (tail > head) {
    QUEUE* o = ORX_occ_rec(seg[--tail]);
    o->limit = 0;
    o->tail = 0;
  }
  ORX_cand.tail = tail;
}

// Exchanges back the ring heads that ORX_shrink joined; its log lies in D's slots from the new
// record count up to r0 - 1, the last merge first, so increasing order undoes them in reverse.
static void undo_ring_joins(ARY* D, int r0) {
  QUEUE* base = ORX_recs(&ORX_db);
  const QUEUE* log = ORX_recs(D);
  for (int j = D->used; j < r0; j++) ORX_ring_exchange(base, log[j].head, log[j].limit);
}

// Counting and closure of level x: the candidates and closure of ORX_count_freq followed by
// ORX_take_closure, the closure items in the itemset in the same order, and the candidates'
// room on the list stack for their lists over the level's database (a list holds one entry per
// record with its candidate, and every record weighs at least 1, so the candidate's count
// bounds it). Returns the pairs counted; *sorted tells whether the candidates are left in
// decreasing order already (item-scan counting and the scan of the counts list them so; the
// sift keeps their order).
// In first-sight mode (fewer records than items below x) the candidates are usually dense
// below x: the counts are then made without listing the items met, and a downward scan of the
// counts lists them in decreasing order, as the candidate sort wants them. The order met
// matters only for the closure items, which first-sight counting lists in increasing order:
// each of them stands in every counted record, the first one included, whose items come first
// and ascending (every count below x is 0 on entry). Taken from the scan in decreasing order,
// they are reversed. When the items met turn out sparse below x, a second walk lists them as met.
static int count_level(QUEUE* ox, int x, ARY* database, bool* sorted) {
  uint64_t* const bits = ORX_item_bits;
  // The listed records' lengths bound the pairs from above: when even they leave the items
  // sparse below x, the listing counting is taken at once.
  long long room = 0;
  if (database->used < x - 1 && bits) {
    const QUEUE* recs = ORX_recs(database);
    for (int e = 0; e < ox->tail; e++) room += recs[ox->q[e]].tail;
  }
  if (database->used >= x - 1 || !bits || x > 2 * room) {
    *sorted = database->used >= x - 1;
    const int pairs = ORX_count_freq(ox, x - 1, database, &ORX_cand);
    ORX_cur_sup = ox->limit;
    ORX_take_closure_lists(&ORX_itemset, &ORX_cand);
    return pairs;
  }
  const int pairs = ORX_count_weights(ox, x - 1, database);
  ORX_cur_sup = ox->limit;
  // The scan costs one load per item below x, the second walk about one step per pair.
  *sorted = x <= 2 * static_cast<long long>(pairs);
  if (!*sorted) {
    ORX_list_first_sight(ox, x - 1, database, &ORX_cand, bits);
    ORX_take_closure_lists(&ORX_itemset, &ORX_cand);
    return pairs;
  }
  const QUEUE* occ = ORX_occ_rec(0);
  int* out = ORX_cand.q + ORX_cand.tail;
  // Branch-free append, as in the candidate sort: the slot past the last item met is in room.
  for (int i = x - 1; i >= 0; i--) {
    *out = i;
    out += occ[i].limit > 0;
  }
  ORX_cand.tail = static_cast<int>(out - ORX_cand.q);
  const int first = ORX_itemset.tail;
  ORX_take_closure_lists(&ORX_itemset, &ORX_cand);
  std::reverse(ORX_itemset.q + first, ORX_itemset.q + ORX_itemset.tail);
  return pairs;
}

// Whether a level over this many records runs its candidates and subtree on bit masks.
static bool on_bits(int records) {
  return !ORX_guide && ORX_item_bits && records >= 1 && records <= ORX_bits_records && records <= 64;
}

int ORX_iter_small(ARY* database, int x) {
  const int saved_head = ORX_cand.head;
  const int top = ORX_itemset.tail;
  const int base = ORX_pending.tail;
  ORX_cand.head = ORX_cand.tail;
  ORX_itemset.q[ORX_itemset.tail++] = x;
  ORX_ary[x] = -1;

  QUEUE* ox = ORX_occ_rec(x);
  bool sorted = false;
  // The candidates' lists lie on the stack from here to the level's end.
  const ORX_OCC_MARK lists = ORX_occ_stack_mark();
  const int pairs = count_level(ox, x, database, &sorted);
  const int size = ORX_itemset.tail;
  if (!ORX_guide || ORX_guide_reports(ORX_guide)) ORX_record_solution(size);

  const int k = ORX_cand.tail - ORX_cand.head;
  if (k > 0) {
    if (k + size < ORX_min_size || (size >= ORX_cur_sup && ORX_ntype != 0)) {
      drop_candidates();
    } else if (on_bits(ox->tail)) {
      // Counted and reported as a list level: a level that ends here (most of them where the
      // minimum support is above 1) costs no bit masks.
      if (!sorted) sort_segment_desc(x);
      for (int j = top + 1; j < size; j++) ORX_ary[ORX_itemset.q[j]] = -1;
      ORX_bits_explore(database, x, top, base);
    } else {
      if (!sorted) sort_segment_desc(x);
      assert(std::is_sorted(ORX_cand.q + ORX_cand.head, ORX_cand.q + ORX_cand.tail,
                            std::greater<int>()));
      for (int j = top + 1; j < size; j++) ORX_ary[ORX_itemset.q[j]] = -1;
      ORX_LEVEL_DB level;
      ARY& D = level.db;
      const size_t buf_size = static_cast<size_t>(pairs) + ox->tail;
      // D has at most one record per listed one: with no shrink possible, the build fills the
      // candidates' lists as it goes.
      const bool may_shrink = k >= 2 && ox->tail > 7;
      if (may_shrink) {
        TRSACT_mk_freq_trsact(ox, &D, database, buf_size, ORX_cand.q[ORX_cand.head]);
      } else {
        TRSACT_mk_freq_trsact_fill(ox, &D, database, buf_size, ORX_cand.q[ORX_cand.head]);
      }
      level.items = ORX_recs(&D)[0].q;  // taken before a shrink moves records
      const int r0 = D.used;
      if (may_shrink) {
        if (r0 > 7) ORX_shrink(&D);
        ORX_fill_occ(&ORX_occ, x - 1, &D);
      }
      explore_candidates(&D, size, base);
      ORX_pending_trim(base, ORX_nitems);
      undo_ring_joins(&D, r0);
    }
  }
  ORX_occ_stack_release(lists);
  for (int j = top; j < ORX_itemset.tail; j++) ORX_ary[ORX_itemset.q[j]] = 0;
  ORX_itemset.tail = top;
  ORX_cand.head = saved_head;
  return -1;
}

// The lists the thread's occurrence records point at as its small search begins (the prepared
// ones on the main thread, none on the others): the levels below the first point them at the
// list stack, and the search's end points them back.
static ORX_TLS int** occ_roots = nullptr;

// Also makes the list stack's first block, so that the levels find a block on top from the
// start.
static bool save_occ_roots() {
  const int n = ORX_nitems;
  occ_roots = static_cast<int**>(malloc(sizeof(int*) * (n > 0 ? static_cast<size_t>(n) : 1)));
  if (!occ_roots) return false;
  for (int i = 0; i < n; i++) occ_roots[i] = ORX_occ_rec(i)->q;
  if (!ORX_occ_stack_take(0, ORX_OCC_STACK_FIRST)) return false;
  return true;
}

static void restore_occ_roots() {
  if (!occ_roots) return;
  for (int i = 0; i < ORX_nitems; i++) ORX_occ_rec(i)->q = occ_roots[i];
  free(occ_roots);
  occ_roots = nullptr;
}

// Sets the tail positions of the transactions without a bitmap: the probe reads no other. The
// records come longest first, so those with a bitmap hold the array's first pages, which are
// then never touched.
static void set_tail_marks() {
  const int T = ORX_db.used;
  const QUEUE* base = ORX_recs(&ORX_db);
  for (int t = 0; t < T; t++) {
    if (!ORX_BA[t].a) ORX_Tmark[t] = base[t].q + base[t].tail - 1;
  }
}

// The probe state every search thread reads for the prepared ORX_db: the bitmaps and the
// frequency reach.
static void probe_state_shared() {
  ORX_BA = TRSACT_sparse_adjmat(&ORX_db);
  ORX_item_reach_init();
}

// The main thread's own probe state: tail positions, moved list, pair cache, item bits, ring
// links and the saved lists (other search threads make theirs in ORX_small_begin_thread). Needs
// the bitmaps.
static void probe_state_own() {
  const int T = ORX_db.used;
  const QUEUE* base = ORX_recs(&ORX_db);
  ORX_Tmark = static_cast<int**>(malloc(sizeof(int*) * (T > 0 ? static_cast<size_t>(T) : 1)));
  if (!ORX_Tmark) MSG_memory_error("ORX_init", "ORX_Tmark");
  // Room for 2T entries; a probe moves each transaction at most once, so T would do, and the
  // clamp keeps the size countable for the largest databases.
  const long long room = 2LL * T < 2147483646LL ? 2LL * T : 2147483646LL;
  QUEUE_init(&ORX_Tmark_moved, static_cast<int>(room));
  set_tail_marks();
  ORX_pair_cache_init();
  const size_t words = static_cast<size_t>(ORX_nitems) / 64 + 1;
  ORX_item_bits = static_cast<uint64_t*>(calloc(words, sizeof(uint64_t)));
  if (!ORX_item_bits) MSG_memory_error("ORX_run_small", "item_bits");
  ORX_ring_next = static_cast<int*>(malloc(sizeof(int) * (T > 0 ? static_cast<size_t>(T) : 1)));
  if (!ORX_ring_next) MSG_memory_error("ORX_run_small", "ring_next");
  for (int t = 0; t < T; t++) ORX_ring_next[t] = base[t].head;
  if (!save_occ_roots()) MSG_memory_error("ORX_run_small", "occ");
}

static void probe_state_end(bool with_bitmaps) {
  ORX_bits_end();
  restore_occ_roots();
  ORX_occ_stack_end();
  if (with_bitmaps) ORX_item_reach_end();
  ORX_pair_cache_end();
  ORX_pair_scratch_end();
  free(ORX_ring_next);
  ORX_ring_next = nullptr;
  if (ORX_ring_map) {
    free(ORX_ring_map->slots);
    *ORX_ring_map = ORX_LINK_MAP{};
    ORX_ring_map = nullptr;
  }
  ORX_pos_map_end();
  free(ORX_item_bits);
  ORX_item_bits = nullptr;
  if (with_bitmaps) {
    ORX_pair_shared_end();
    TRSACT_adjmat_free(ORX_BA, ORX_db.used);
    ORX_BA = nullptr;
  }
  QUEUE_end(&ORX_Tmark_moved);
  free(ORX_Tmark);
  ORX_Tmark = nullptr;
}

void ORX_small_begin() {
  probe_state_shared();
  probe_state_own();
}
void ORX_small_begin_shared() { probe_state_shared(); }
void ORX_small_begin_main() { probe_state_own(); }
void ORX_small_end(bool main_thread) { probe_state_end(main_thread); }

// Per thread: the ring links of ORX_ring_map while the thread's small search runs.
static ORX_TLS ORX_LINK_MAP ring_links;

bool ORX_small_begin_thread() {
  ORX_item_bits = static_cast<uint64_t*>(calloc(static_cast<size_t>(ORX_nitems) / 64 + 1, 8));
  ring_links = ORX_LINK_MAP{};
  const size_t link_slots = 256;
  ring_links.slots = ORX_link_slots(link_slots);
  ring_links.mask = link_slots - 1;
  // The thread's records start with no list (zeros): there is nothing to save and put back,
  // only the list stack's first block to make.
  const bool ok = ORX_item_bits && ring_links.slots && ORX_occ_stack_take(0, ORX_OCC_STACK_FIRST) &&
                  ORX_pos_map_try_init();
  if (ring_links.slots) ORX_ring_map = &ring_links;
  if (!ok) {
    probe_state_end(false);
    return false;
  }
  return true;
}

// The first level of a guided walk. The thread's occurrence records start empty; an item's
// record takes the prepared list over ORX_db (shared: nothing below the first level writes the
// list of the item it runs under) just before the item is tried, and the tests read the
// prepared frequencies, so every item is tried exactly as in the serial run.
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
    QUEUE* oi = ORX_occ_rec(i);
    const QUEUE& pi = prepared[i];
    oi->q = pi.q;
    oi->tail = pi.tail;
    oi->limit = pi.limit;
    if (i == n - 1 || pi.limit > prepared[i + 1].limit ||
        (pi.tail > 0 && ORX_closure_probe(&ORX_db, oi, i + 1) == -1)) {
      g->depth = 1;
      ORX_iter_small(&ORX_db, i);
      g->depth = 0;
    }
    oi->limit = 0;
    oi->tail = 0;
    // Only the piece that runs i in full at the first level has the whole item to count.
    if (mode == ORX_FULL && g->k == 0) PROG_first_item_done(i);
    if (g->tidy) g->tidy();
  }
}

void ORX_small_first_level() {
  if (ORX_guide) {
    first_level_guided(ORX_guide);
    return;
  }
  const int n = ORX_nitems;
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  for (int i = 0; i < n; i++) {
    ORX_poll();
    QUEUE* oi = ORX_occ_rec(i);
    // A frequency above the next item's rules out a greater item in every transaction of i.
    // An item without occurrences (possible only with a minimum support of 0 or less) is
    // never probed: only the last item is entered without a probe.
    if (i >= start &&
        (i == n - 1 || oi->limit > ORX_occ_rec(i + 1)->limit ||
         (oi->tail > 0 && ORX_closure_probe(&ORX_db, oi, i + 1) == -1))) {
      ORX_iter_small(&ORX_db, i);
    }
    oi->limit = 0;
    oi->tail = 0;
    PROG_first_item_done(i);
  }
}

void ORX_run_small() {
  ORX_small_begin();
  ORX_small_first_level();
  ORX_small_end(true);
}

const char* ORX_check_after_search() {
  const int n = ORX_nitems;
  if (ORX_itemset.tail != 0) return "itemset not empty";
  if (ORX_cand.head != 0 || ORX_cand.tail != 0) return "candidate stack not empty";
  if (ORX_pending.tail != 0) return "pending list not empty";
  for (int i = 0; i < n; i++) {
    if (ORX_pending.q[n + i] != -1) return "pending value not -1";
    const QUEUE* o = ORX_occ_rec(i);
    if (o->tail != 0) return "occurrence list not empty";
    if (o->limit != 0) return "count not 0";
    if (ORX_ary && ORX_ary[i] != 0) return "item mark not 0";
  }
  const QUEUE* base = ORX_recs(&ORX_db);
  for (int t = 0; t < ORX_db.used; t++) {
    if (base[t].head != t || ORX_ring_succ(base, t) != t) return "merge ring not single";
  }
  return nullptr;
}
