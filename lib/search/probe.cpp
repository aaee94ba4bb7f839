// Closure probe on the base transactions and the pending list.
// Probe invariant: between probes every tail position of a transaction without a bitmap (its
// ORX_Tmark[t] on the main thread; on another search thread, an entry of ORX_pos_map, or t's
// last item where it has none) points at t's last item (the others are never read);
// within one probe positions only move towards the first item, because the scan takes the
// items of S in decreasing order.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"
#include "containers/pages.h"
#include "search/search.h"
#include "miner/state.h"

// Moves the tail position p of a transaction whose items start at first (*p > c) to the last
// position at most c. Every transaction probed holds f < bound <= c, so its first item is at
// most c. Short moves go one item at a time; a longer one gallops to a position at most c
// (steps 4, 8, ..., never before the first item) and halves the gap between it and the last
// position known to be above c.
static inline int* move_below(int* p, int* const first, int c) {
  if (p[-1] <= c) return p - 1;
  if (p - first < 4 || p[-2] <= c || p[-3] <= c) {
    do p--; while (*p > c);
    return p;
  }
  int* above = p - 3;  // *above > c
  int* low = above;
  for (ptrdiff_t step = 4;; step <<= 1) {
    low = above - first > step ? above - step : first;
    if (*low <= c) break;
    above = low;
  }
  // *low <= c < *above: the position sought lies in [low, above)
  while (above - low > 1) {
    int* mid = low + (above - low) / 2;
    if (*mid <= c) low = mid; else above = mid;
  }
  return low;
}

// The tail positions of the transactions without a bitmap, in one of two forms. Short
// transactions answer through their tail position, which only moves down within a probe and
// goes back to the last item after it.
// ArrayMarks: ORX_Tmark, one position per transaction (the main thread's), each moved one logged
// in the moved list on its first move and put back from it.
struct ArrayMarks {
  static inline bool holds(const QUEUE* base, int t, int c) {
    const BARRAY& bits = ORX_BA[t];
    if (bits.a) return BARRAY_test(&bits, c);
    int* p = ORX_Tmark[t];
    if (*p > c) {
      int* const first = base[t].q;
      if (p == first + base[t].tail - 1) ORX_Tmark_moved.q[ORX_Tmark_moved.tail++] = t;
      // The move of move_below, written out here: the one-thread probe's hottest steps.
      if (p[-1] <= c) {
        p--;
      } else if (p - first < 4 || p[-2] <= c || p[-3] <= c) {
        do p--; while (*p > c);
      } else {
        int* above = p - 3;  // *above > c
        int* low = above;
        for (ptrdiff_t step = 4;; step <<= 1) {
          low = above - first > step ? above - step : first;
          if (*low <= c) break;
          above = low;
        }
        while (above - low > 1) {
          int* mid = low + (above - low) / 2;
          if (*mid <= c) low = mid; else above = mid;
        }
        p = low;
      }
      ORX_Tmark[t] = p;
    }
    return *p == c;
  }
  static void reset(const QUEUE* base) {
    for (int k = 0; k < ORX_Tmark_moved.tail; k++) {
      const int t = ORX_Tmark_moved.q[k];
      ORX_Tmark[t] = base[t].q + base[t].tail - 1;
    }
  }
};
// MappedMarks: the positions of the transactions this probe has moved only (ORX_pos_map, the
// other search threads'), dropped at once as the probe ends.
ORX_TLS ORX_POS_MAP ORX_pos_map;
struct MappedMarks {
  static bool holds(const QUEUE* base, int t, int c) {
    const BARRAY& bits = ORX_BA[t];
    if (bits.a) return BARRAY_test(&bits, c);
    ORX_POS_MAP& m = ORX_pos_map;
    const size_t h = ORX_pos_find(m, t);
    int* p = ORX_pos_live(m, h) ? m.slots[h].pos : base[t].q + base[t].tail - 1;
    if (*p > c) {
      p = move_below(p, base[t].q, c);
      ORX_pos_put(m, h, t, p);
    }
    return *p == c;
  }
  static void reset(const QUEUE*) { ORX_pos_clear(ORX_pos_map); }
};

bool ORX_pos_map_try_init() {
  ORX_POS_MAP& m = ORX_pos_map;
  m = ORX_POS_MAP{};
  const size_t cap = 256;
  m.slots = static_cast<ORX_POS_SLOT*>(calloc(cap, sizeof(ORX_POS_SLOT)));
  if (!m.slots) return false;
  m.mask = cap - 1;
  return true;
}

void ORX_pos_map_end() {
  free(ORX_pos_map.slots);
  ORX_pos_map = ORX_POS_MAP{};
}

// The shortest of four cheap choices: the representatives of the first and last entries and
// their ring successors. Only strictly fewer items replace the current choice.
static int choose_scan_transaction(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence) {
  int s = recs[occurrence->q[occurrence->tail - 1]].head;
  int cand = ORX_ring_succ(base, s);
  if (base[cand].tail < base[s].tail) s = cand;
  int first = recs[occurrence->q[0]].head;
  if (base[first].tail < base[s].tail) s = first;
  cand = ORX_ring_succ(base, first);
  if (base[cand].tail < base[s].tail) s = cand;
  return s;
}

// Whether every other member of each representative's ring holds c; only needed when some
// record of the occurrence stands for merged transactions.
// The walk is a chain of dependent loads, one per member: with the compact copy of the links
// each step reads 4 bytes from an array a fraction of the records' size.
ORX_TLS int* ORX_ring_next = nullptr;
ORX_TLS ORX_LINK_MAP* ORX_ring_map = nullptr;

template <class MARKS, class NEXT>
static bool rings_hold_by(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence, int c,
                          int s, NEXT next) {
  const int* list = occurrence->q;
  for (int e = 0, entries = occurrence->tail; e < entries; e++) {
    const int r = recs[list[e]].head;
    for (int m = next(r); m != r; m = next(m)) {
      if (m != s && !MARKS::holds(base, m, c)) return false;
    }
  }
  return true;
}

template <class MARKS>
static bool rings_hold(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence, int c, int s) {
  if (const int* links = ORX_ring_next)
    return rings_hold_by<MARKS>(recs, base, occurrence, c, s, [links](int t) { return links[t]; });
  if (const ORX_LINK_MAP* map = ORX_ring_map)
    return rings_hold_by<MARKS>(recs, base, occurrence, c, s,
                                [map](int t) { return ORX_link_get(*map, t); });
  return rings_hold_by<MARKS>(recs, base, occurrence, c, s, [base](int t) { return base[t].head; });
}

// ORX_item_reach[w] is one more than the largest item whose frequency in ORX_db is at least w,
// for w from 0 to ORX_item_reach_top (0 when no item is that frequent); a weight above the top
// reaches no item. An item held by every base transaction behind an occurrence of weight w
// has a frequency of at least w, so the scan starts below that reach: in sparse data the
// rarest items, the ones at the end of long transactions, are never looked at.
int* ORX_item_reach = nullptr;
int ORX_item_reach_top = 0;

void ORX_item_reach_init() {
  const int n = ORX_nitems;
  int top = 0;
  for (int i = 0; i < n; i++)
    if (ORX_occ_rec(i)->limit > top) top = ORX_occ_rec(i)->limit;
  ORX_item_reach = static_cast<int*>(malloc(sizeof(int) * (static_cast<size_t>(top) + 1)));
  if (!ORX_item_reach) MSG_memory_error("ORX_run_small", "item_reach");
  ORX_item_reach_top = top;
  for (int w = 0; w <= top; w++) ORX_item_reach[w] = 0;
  // reach[w] := 1 + the largest item of frequency exactly w, then the maximum over all
  // frequencies from w on.
  for (int i = 0; i < n; i++) {
    const int f = ORX_occ_rec(i)->limit;
    if (f >= 0) ORX_item_reach[f] = i + 1;
  }
  for (int w = top - 1; w >= 0; w--)
    if (ORX_item_reach[w + 1] > ORX_item_reach[w]) ORX_item_reach[w] = ORX_item_reach[w + 1];
}

void ORX_item_reach_end() {
  free(ORX_item_reach);
  ORX_item_reach = nullptr;
  ORX_item_reach_top = 0;
}

// The items an occurrence of weight w can have in common are those below its reach (n when
// there is no table: every item).
static int weight_reach(int w) {
  if (!ORX_item_reach) return ORX_nitems;
  return w <= ORX_item_reach_top ? ORX_item_reach[w] : 0;
}

// One past the last item of t below reach.
static const int* scan_top(const QUEUE& t, int reach) {
  const int* items = t.q;
  const int* end = items + t.tail;
  if (t.tail == 0 || end[-1] < reach) return end;
  return std::lower_bound(items, end, reach);
}

// Common items of pairs of base transactions, kept as they are met. Probes on long-transaction
// data meet the same few thousand pairs millions of times, and two long transactions share a
// small part of their items: scanning that part spares the test of most items of S. An open
// addressing table maps the pair (smaller index, larger) to a run of the pool, its common items
// ascending. The pool and the table stop growing at fixed sizes (about 16 MiB each); pairs
// met after that are scanned as before. The search threads share one such cache (below).
ORX_TLS PAIR_CACHE ORX_pair_cache = {nullptr, 0, 0, nullptr, 0, 0};

static const int PAIR_MIN_SCAN = 32;              // scan transactions shorter gain nothing
static const size_t PAIR_POOL_LIMIT = 1u << 22;  // ints of common items kept at most
static const size_t PAIR_LIMIT = 1u << 19;       // pairs kept at most (the table: 2 slots each)
static_assert(PAIR_POOL_LIMIT <= UINT32_MAX, "pool positions fit a slot's start");

static uint64_t pair_key(int a, int b) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32 | static_cast<uint32_t>(b)) + 1;
}
static size_t pair_hash(uint64_t key, size_t cap) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (cap - 1);
}

static bool pair_cache_try_init() {
  PAIR_CACHE& pc = ORX_pair_cache;
  pc.cap = 1024;
  pc.used = 0;
  pc.slots = static_cast<PAIR_SLOT*>(calloc(pc.cap, sizeof(PAIR_SLOT)));
  pc.pool_cap = 4096;
  pc.pool_used = 0;
  pc.pool = static_cast<int*>(malloc(pc.pool_cap * sizeof(int)));
  if (pc.slots && pc.pool) return true;
  ORX_pair_cache_end();
  return false;
}

void ORX_pair_cache_init() {
  if (!pair_cache_try_init()) MSG_memory_error("ORX_run_small", "pairs");
}

void ORX_pair_cache_end() {
  PAIR_CACHE& pc = ORX_pair_cache;
  free(pc.slots);
  free(pc.pool);
  pc = {nullptr, 0, 0, nullptr, 0, 0};
}

// Doubles the table, placing every kept pair again.
static void pair_table_grow(PAIR_CACHE& pc) {
  const size_t cap = pc.cap * 2;
  PAIR_SLOT* slots = static_cast<PAIR_SLOT*>(calloc(cap, sizeof(PAIR_SLOT)));
  if (!slots) MSG_memory_error("ORX_run_small", "pairs");
  for (size_t i = 0; i < pc.cap; i++) {
    if (!pc.slots[i].key) continue;
    size_t h = pair_hash(pc.slots[i].key, cap);
    while (slots[h].key) h = (h + 1) & (cap - 1);
    slots[h] = pc.slots[i];
  }
  free(pc.slots);
  pc.slots = slots;
  pc.cap = cap;
}

// The common items of base transactions a and b, ascending, with their number in *len; none
// when the pair is not kept and the pool is full.
static const int* pair_common(const QUEUE* base, int a, int b, int* len) {
  PAIR_CACHE& pc = ORX_pair_cache;
  if (a > b) std::swap(a, b);
  const uint64_t key = pair_key(a, b);
  size_t h = pair_hash(key, pc.cap);
  while (pc.slots[h].key) {
    if (pc.slots[h].key == key) {
      *len = pc.slots[h].len;
      return pc.pool + pc.slots[h].start;
    }
    h = (h + 1) & (pc.cap - 1);
  }
  const size_t room = static_cast<size_t>(std::min(base[a].tail, base[b].tail));
  if (pc.used >= PAIR_LIMIT || pc.pool_used + room > PAIR_POOL_LIMIT) return nullptr;
  if (pc.pool_used + room > pc.pool_cap) {
    size_t cap = pc.pool_cap;
    while (pc.pool_used + room > cap) cap *= 2;
    int* pool = static_cast<int*>(realloc(pc.pool, cap * sizeof(int)));
    if (!pool) MSG_memory_error("ORX_run_small", "pairs");
    pc.pool = pool;
    pc.pool_cap = cap;
  }
  // Both lists are ascending and end with the sentinel n, above every item.
  const int* x = base[a].q;
  const int* y = base[b].q;
  int* out = pc.pool + pc.pool_used;
  int k = 0;
  const int n = ORX_nitems;
  while (*x < n && *y < n) {
    if (*x < *y) {
      x++;
    } else if (*y < *x) {
      y++;
    } else {
      out[k++] = *x;
      x++;
      y++;
    }
  }
  pc.slots[h].key = key;
  pc.slots[h].start = static_cast<uint32_t>(pc.pool_used);
  pc.slots[h].len = k;
  pc.pool_used += static_cast<size_t>(k);
  *len = k;
  if (++pc.used * 2 > pc.cap) pair_table_grow(pc);
  return out;
}

// The cache of the search threads, one for all of them: the common items of a pair are the same
// whichever thread meets it, and a pair that one thread keeps saves the others its scan too,
// where a cache of each thread's own would hold the same pairs again in every thread. Its table
// and pool are mapped once at their full sizes, their pages taken only as pairs are kept, and
// never grow. A pair is kept by the thread that first claims its free slot (its key, set once);
// it writes the items, reserved at the end of the pool, before it publishes their place and
// number (val, release), so that a thread that reads the place (acquire) reads the items
// written. A slot claimed but not yet published reads as a pair not kept.
struct PAIR_SHARED_SLOT {
  std::atomic<uint64_t> key;  // 0 while free
  std::atomic<uint64_t> val;  // (start + 1) << 32 | len once published, 0 before
};
struct PAIR_SHARED {
  PAIR_SHARED_SLOT* slots = nullptr;
  size_t cap = 0;  // 2 PAIR_LIMIT: at most half of the slots are ever taken
  int* pool = nullptr;
  std::atomic<size_t> used{0};       // slots claimed, or about to be
  std::atomic<size_t> pool_used{0};  // ints of the pool reserved
};
static PAIR_SHARED pair_shared;
static bool pair_shared_on = false;  // set before the threads search, cleared after

// Per thread: room to gather a pair's common items before they are given their place.
static ORX_TLS int* pair_scratch = nullptr;
static ORX_TLS size_t pair_scratch_cap = 0;

bool ORX_pair_shared_init() {
  PAIR_SHARED& ps = pair_shared;
  ps.cap = 2 * PAIR_LIMIT;
  ps.slots = static_cast<PAIR_SHARED_SLOT*>(PAGES_map(ps.cap * sizeof(PAIR_SHARED_SLOT)));
  ps.pool = static_cast<int*>(PAGES_map(PAIR_POOL_LIMIT * sizeof(int)));
  ps.used.store(0);
  ps.pool_used.store(0);
  pair_shared_on = ps.slots && ps.pool;
  if (!pair_shared_on) ORX_pair_shared_end();
  return pair_shared_on;
}

void ORX_pair_shared_end() {
  PAIR_SHARED& ps = pair_shared;
  if (ps.slots) PAGES_unmap(ps.slots, ps.cap * sizeof(PAIR_SHARED_SLOT));
  if (ps.pool) PAGES_unmap(ps.pool, PAIR_POOL_LIMIT * sizeof(int));
  ps.slots = nullptr;
  ps.pool = nullptr;
  ps.cap = 0;
  pair_shared_on = false;
}

void ORX_pair_scratch_end() {
  free(pair_scratch);
  pair_scratch = nullptr;
  pair_scratch_cap = 0;
}

// pair_common on the shared cache; none when the pair is neither kept nor can be.
static const int* pair_common_shared(const QUEUE* base, int a, int b, int* len) {
  PAIR_SHARED& ps = pair_shared;
  if (a > b) std::swap(a, b);
  const uint64_t key = pair_key(a, b);
  const size_t mask = ps.cap - 1;
  size_t h = pair_hash(key, ps.cap);
  for (;;) {
    const uint64_t k = ps.slots[h].key.load(std::memory_order_acquire);
    if (k == 0) break;
    if (k == key) {
      const uint64_t v = ps.slots[h].val.load(std::memory_order_acquire);
      if (v == 0) return nullptr;
      *len = static_cast<int>(v & 0xffffffffu);
      return ps.pool + ((v >> 32) - 1);
    }
    h = (h + 1) & mask;
  }
  if (ps.used.load(std::memory_order_relaxed) >= PAIR_LIMIT ||
      ps.pool_used.load(std::memory_order_relaxed) >= PAIR_POOL_LIMIT)
    return nullptr;
  const size_t room = static_cast<size_t>(std::min(base[a].tail, base[b].tail));
  if (room > pair_scratch_cap) {
    int* grown = static_cast<int*>(realloc(pair_scratch, room * sizeof(int)));
    if (!grown) MSG_memory_error("ORX_run_small", "pairs");
    pair_scratch = grown;
    pair_scratch_cap = room;
  }
  const int* x = base[a].q;
  const int* y = base[b].q;
  int* out = pair_scratch;
  int k = 0;
  const int n = ORX_nitems;
  while (*x < n && *y < n) {
    if (*x < *y) {
      x++;
    } else if (*y < *x) {
      y++;
    } else {
      out[k++] = *x;
      x++;
      y++;
    }
  }
  *len = k;
  // The answer is had either way; what follows only keeps it for later probes.
  if (ps.used.fetch_add(1, std::memory_order_relaxed) >= PAIR_LIMIT) return out;
  const size_t start = ps.pool_used.fetch_add(static_cast<size_t>(k), std::memory_order_relaxed);
  if (start + static_cast<size_t>(k) > PAIR_POOL_LIMIT) return out;
  for (;;) {
    uint64_t expected = 0;
    if (ps.slots[h].key.compare_exchange_strong(expected, key, std::memory_order_acq_rel)) break;
    if (expected == key) return out;  // another thread keeps the same pair
    h = (h + 1) & mask;
  }
  int* kept = ps.pool + start;
  std::copy(out, out + k, kept);
  ps.slots[h].val.store((static_cast<uint64_t>(start) + 1) << 32 | static_cast<uint32_t>(k),
                        std::memory_order_release);
  return kept;
}

// Probes with few entries (almost all of them) test their representatives from a local table
// built once per probe: bitmaps first, as they answer with one load, then tail positions. The
// order of the tests changes no answer: a position that is not moved for one item simply moves
// further for a later, smaller one.
static const int PROBE_LOCAL_REPS = 16;
// Bitmaps a scan of common items tests with every item.
static const int PROBE_FRONT_WORDS = 4;

template <class MARKS>
static int probe_few(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence, int bound,
                     int s, int reach) {
  const uint32_t* words[PROBE_LOCAL_REPS];
  int word_of[PROBE_LOCAL_REPS];
  int marks[PROBE_LOCAL_REPS];
  int nwords = 0, nmarks = 0;
  for (int e = 0; e < occurrence->tail; e++) {
    const int t = recs[occurrence->q[e]].head;
    if (t == s) continue;  // the scan transaction holds each of its own items
    if (ORX_BA[t].a) {
      word_of[nwords] = t;
      words[nwords++] = ORX_BA[t].a;
    } else {
      marks[nmarks++] = t;
    }
  }
  const bool single_rings = occurrence->tail == occurrence->limit;
  const int* items = base[s].q;
  const int* in_itemset = ORX_ary;  // kept local: the tail-position stores would force reloads
  const bool own_pairs = ORX_pair_cache.slots != nullptr;
  if ((own_pairs || pair_shared_on) && base[s].tail >= PAIR_MIN_SCAN && nwords + nmarks > 0) {
    // Scan the common items of S and one other transaction instead of S: that transaction
    // then needs no test of its own.
    // A transaction without a bitmap is the one to spare: its tests walk its list. Of those
    // the shortest, as it bounds the common items that are left to scan.
    if (nmarks > 1) {
      int best = 0;
      for (int k = 1; k < nmarks; k++)
        if (base[marks[k]].tail < base[marks[best]].tail) best = k;
      std::swap(marks[0], marks[best]);
    } else if (nmarks == 0 && nwords > 1) {
      int best = 0;
      for (int k = 1; k < nwords; k++)
        if (base[word_of[k]].tail < base[word_of[best]].tail) best = k;
      std::swap(word_of[0], word_of[best]);
      std::swap(words[0], words[best]);
    }
    const int other = nmarks > 0 ? marks[0] : word_of[0];
    int len = 0;
    const int* common = own_pairs ? pair_common(base, s, other, &len)
                                  : pair_common_shared(base, s, other, &len);
    if (common) {
      if (nmarks > 0) {
        marks[0] = marks[--nmarks];
      } else {
        words[0] = words[--nwords];
      }
      // The itemset mark and the first few bitmaps are tested together, without a branch
      // each: which of them refuses an item is a coin toss, while that one of them does is
      // the rule, so the one branch left is well predicted. Further bitmaps and the tail
      // positions follow only for the rare item that passes.
      const int nfront = nwords < PROBE_FRONT_WORDS ? nwords : PROBE_FRONT_WORDS;
      for (const int* p = std::lower_bound(common, common + len, reach); p > common;) {
        const int c = *--p;
        if (c < bound) return -1;
        const uint32_t word = static_cast<uint32_t>(c) >> 5, bit = static_cast<uint32_t>(c) & 31;
        // all ones for an item outside the itemset (mark 0), none for one in it (mark -1)
        uint32_t all = ~static_cast<uint32_t>(in_itemset[c] >> 31);
        for (int k = 0; k < nfront; k++) all &= words[k][word];
        if (!((all >> bit) & 1u)) continue;
        const uint32_t mask = 1u << bit;
        int k = nfront;
        while (k < nwords && (words[k][word] & mask)) k++;
        if (k < nwords) {
          // The bitmap that refused this item is likely to refuse the next ones too.
          std::swap(words[0], words[k]);
          continue;
        }
        k = 0;
        while (k < nmarks && MARKS::holds(base, marks[k], c)) k++;
        if (k < nmarks) continue;
        if (single_rings || rings_hold<MARKS>(recs, base, occurrence, c, s)) return c;
      }
      return -1;
    }
  }
  const int* top = scan_top(base[s], reach);
  if (nwords > 0) {
    // Most items of S fail on the first bitmap: that test comes first and alone.
    // Items are never negative: unsigned index arithmetic spares a sign extension per item.
    const uint32_t* first = words[0];
    for (const int* p = top; p > items;) {
      const int c = *--p;
      if (c < bound) return -1;
      const uint32_t word = static_cast<uint32_t>(c) >> 5, bit = static_cast<uint32_t>(c) & 31;
      if (!((first[word] >> bit) & 1u)) continue;
      if (in_itemset[c] < 0) continue;
      const uint32_t mask = 1u << bit;
      int k = 1;
      while (k < nwords && (words[k][word] & mask)) k++;
      if (k < nwords) continue;
      k = 0;
      while (k < nmarks && MARKS::holds(base, marks[k], c)) k++;
      if (k < nmarks) continue;
      if (single_rings || rings_hold<MARKS>(recs, base, occurrence, c, s)) return c;
    }
    return -1;
  }
  for (int pos = static_cast<int>(top - items) - 1; pos >= 0; pos--) {
    const int c = items[pos];
    if (c < bound) return -1;
    if (in_itemset[c] < 0) continue;
    int k = 0;
    while (k < nmarks && MARKS::holds(base, marks[k], c)) k++;
    if (k < nmarks) continue;
    if (single_rings || rings_hold<MARKS>(recs, base, occurrence, c, s)) return c;
  }
  return -1;
}

// The general case: the same scan, reading each entry's representative as it goes.
template <class MARKS>
static int probe_many(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence, int bound,
                      int s, const int* top) {
  const int* list = occurrence->q;
  const int entries = occurrence->tail;
  const bool single_rings = entries == occurrence->limit;
  const int* items = base[s].q;
  for (int pos = static_cast<int>(top - items) - 1; pos >= 0; pos--) {
    const int c = items[pos];
    if (c < bound) return -1;
    if (ORX_ary[c] < 0) continue;
    int e = 0;
    for (; e < entries; e++) {
      const int t = recs[list[e]].head;
      if (t != s && !MARKS::holds(base, t, c)) break;
    }
    if (e < entries) continue;
    if (single_rings || rings_hold<MARKS>(recs, base, occurrence, c, s)) return c;
  }
  return -1;
}

template <class MARKS>
static inline int probe_with(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence,
                             int bound, int s, int reach) {
  const int result =
      occurrence->tail <= PROBE_LOCAL_REPS
          ? probe_few<MARKS>(recs, base, occurrence, bound, s, reach)
          : probe_many<MARKS>(recs, base, occurrence, bound, s, scan_top(base[s], reach));
  MARKS::reset(base);
  return result;
}

// The search threads' probe, kept out of the one-thread probe's body.
__attribute__((noinline)) static int probe_mapped(const QUEUE* recs, const QUEUE* base,
                                                  const QUEUE* occurrence, int bound, int s,
                                                  int reach) {
  return probe_with<MappedMarks>(recs, base, occurrence, bound, s, reach);
}

int ORX_closure_probe(ARY* database, QUEUE* occurrence, int bound) {
  assert(occurrence->tail > 0);
  const QUEUE* recs = ORX_recs(database);
  const QUEUE* base = ORX_recs(&ORX_db);
  ORX_Tmark_moved.tail = 0;
  if (occurrence->limit == 1) {
    // One record of weight 1 (weights are positive) stands for one base transaction: its ring
    // is single, it is the scan transaction and nothing else is tested, so the answer is its
    // largest item from the bound on outside the itemset. Most probes of a deep level are so.
    const QUEUE& t = base[recs[occurrence->q[0]].head];
    const int* items = t.q;
    const int* in_itemset = ORX_ary;
    for (int pos = t.tail - 1; pos >= 0; pos--) {
      const int c = items[pos];
      if (c < bound) return -1;
      if (in_itemset[c] >= 0) return c;
    }
    return -1;
  }
  const int s = choose_scan_transaction(recs, base, occurrence);
  const int reach = weight_reach(occurrence->limit);
  if (!ORX_Tmark) return probe_mapped(recs, base, occurrence, bound, s, reach);
  return probe_with<ArrayMarks>(recs, base, occurrence, bound, s, reach);
}

// Each level's segment q[base .. tail) is a binary heap on the pending values, smallest at its
// root q[base] (children of slot base + i at base + 2i + 1 and base + 2i + 2). Only the set of
// pending items and their values is ever read, never their places, and a candidate loop only
// asks for the smallest value of its segment: an insert then costs a short climb (constant on
// average) instead of a search and a block move in a sorted list, and each trimmed entry one
// descent.

// Moves the entry last into the heap of n slots at hq whose root slot is free, as a descent
// from the root. value holds every item's pending value.
static void heap_refill_root(int* hq, int n, int last, const int* value) {
  const int key = value[last];
  int pos = 0;
  for (;;) {
    int child = 2 * pos + 1;
    if (child >= n) break;
    if (child + 1 < n && value[hq[child + 1]] < value[hq[child]]) child++;
    if (value[hq[child]] >= key) break;
    hq[pos] = hq[child];
    pos = child;
  }
  hq[pos] = last;
}

void ORX_pending_trim(int base, int bound) {
  int* q = ORX_pending.q;
  int* value = q + ORX_nitems;
  int tail = ORX_pending.tail;
  if (bound >= ORX_nitems) {
    // Every value is an item, below n: the whole segment goes, in any order.
    for (int j = base; j < tail; j++) value[q[j]] = -1;
    ORX_pending.tail = tail > base ? base : tail;
    return;
  }
  int* hq = q + base;
  while (tail > base && value[hq[0]] <= bound) {
    value[hq[0]] = -1;
    tail--;
    if (tail > base) heap_refill_root(hq, tail - base, q[tail], value);
  }
  ORX_pending.tail = tail;
}

void ORX_pending_insert(int base, int value, int item) {
  if (value < 0) return;
  int* q = ORX_pending.q;
  const int* pending_value = q + ORX_nitems;
  int* hq = q + base;
  // Climb from the new last slot while the parent's value is greater.
  int pos = ORX_pending.tail++ - base;
  while (pos > 0) {
    const int parent = (pos - 1) >> 1;
    if (pending_value[hq[parent]] <= value) break;
    hq[pos] = hq[parent];
    pos = parent;
  }
  hq[pos] = item;
  q[ORX_nitems + item] = value;
}
