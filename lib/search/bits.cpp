// The small search's levels over at most 64 records: a level whose records fit in a machine word
// keeps each candidate's records below it as one 64-bit mask, so that a level's counting and
// closure are one AND per candidate (and a popcount for its support) and its children need no
// database of their own: the list search walks, copies and merges records there.
// The tree walked, the solutions, their order, the item order within each itemset and the use of
// the pending list are those of ORX_iter_small; the closure probe runs on the base transactions
// behind a mask's records, as there. The first such level (the root) is counted and reported by
// ORX_iter_small itself, which hands its candidates over only when it has any to try: where the
// minimum support is above 1 most roots end there, and a root's masks would cost more than its
// counting. Records here are those of the database the root counts from: bit i of a mask stands
// for its i-th listed record.
//
// The one thing of the list search that shows in the output beyond the tree is the order of a
// level's closure items: decreasing when the database the level counts from has at least x - 1
// records (x the level's item), increasing otherwise (see count_level in small.cpp). Below the
// root that count is the record count of the parent's database as the list search would build
// it: the records with a candidate, merged when they are identical and the merge's conditions
// hold. Merged records are the classes of a partition of the root's records, kept here as masks
// wherever the count can decide an order (a level's smallest candidate at most its record count
// plus 1); elsewhere every order below is increasing and nothing is kept.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"
#include "search/search.h"
#include "miner/state.h"

int ORX_bits_records = 64;

namespace {

struct BIT_CAND {
  int item;
  uint64_t mask;  // the records of the level's mask that hold item
};

// The merged records of a level's database: classes of root records, as masks. None stands for
// the root's own records, one class each.
struct BIT_PART {
  int n;
  uint64_t cls[64];
};

// Per thread: candidate lists, one region per active level on a stack (a level's list is taken
// from its parent's and is shorter, so a path needs at most the root's list times the depth),
// and one mask per item, all clear between roots: while a root's subtree runs, the records of
// the root that hold the item (for the items below the root's item).
ORX_TLS BIT_CAND* cand_room = nullptr;
ORX_TLS size_t cand_cap = 0;
ORX_TLS uint64_t* item_mask = nullptr;

// The base transactions' answer for the items above a root's item depends on the mask alone
// while the root's subtree runs (the itemset above it, the records and their rings stay), and
// most masks come again within one subtree (youtube: two probes in three, euall: three in
// five): each answer is kept in a direct-mapped table, its slot stamped with the root's number.
// A slot taken by another mask is simply overwritten.
struct BIT_MEMO {
  uint64_t mask;
  uint32_t root;  // the root that wrote it, 0 for none
  int value;
};
constexpr int BIT_MEMO_BITS = 12;
ORX_TLS BIT_MEMO* memo = nullptr;  // 1 << BIT_MEMO_BITS slots
ORX_TLS uint32_t memo_root = 0;    // the running root's number

struct BIT_ROOT {
  ARY* database;
  int x;        // the root's item
  int rec[64];  // bit i: record rec[i] of database
  int below[64];  // bit i: the number of its record's items below x, which come first
  bool unit;    // every weight is 1: a mask's support is its popcount
  int weight[64];  // bit i: its record's weight
  int nplanes;
  uint64_t plane[32];  // plane b: the records whose weight has bit b
  size_t top;          // cand_room entries in use
};

// Set bits of x. Without the instruction (the default build targets every x86-64) the builtin
// is a library call, a tenth of the bit levels' time on youtube; the word-parallel sum is a
// dozen instructions inline.
inline int popcount(uint64_t x) {
#if defined(__POPCNT__) || !defined(__x86_64__)
  return __builtin_popcountll(x);
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

int support(const BIT_ROOT& r, uint64_t mask) {
  if (r.unit) return popcount(mask);
  long long s = 0;
  if (popcount(mask) <= 4) {
    // A few records: their weights, summed, cost less than a pass over every bit plane.
    for (uint64_t m = mask; m; m &= m - 1) s += r.weight[__builtin_ctzll(m)];
    return static_cast<int>(s);
  }
  for (int b = 0; b < r.nplanes; b++) s += static_cast<long long>(popcount(mask & r.plane[b])) << b;
  return static_cast<int>(s);
}

// Classes of part (none: the root's records) that meet mask.
int classes_meeting(const BIT_PART* part, uint64_t mask) {
  if (!part) return popcount(mask);
  int c = 0;
  for (int j = 0; j < part->n; j++) c += (part->cls[j] & mask) != 0;
  return c;
}

// The records of keep split by the candidates they hold: records end in one class exactly when
// they hold the same candidates, as the merge of identical records groups them.
void refine(BIT_PART* part, uint64_t keep, const BIT_CAND* cand, int k) {
  const int most = popcount(keep);
  part->n = 1;
  part->cls[0] = keep;
  for (int j = 0; j < k && part->n < most; j++) {
    const uint64_t x = cand[j].mask;
    for (int c = 0, n = part->n; c < n; c++) {
      const uint64_t in = part->cls[c] & x;
      if (in && in != part->cls[c]) {
        part->cls[c] &= ~x;
        part->cls[part->n++] = in;
      }
    }
  }
}

// The closure probe for candidate f over the records of mask: the largest item above f outside
// the itemset that every base transaction behind them holds, or -1. Items above the root's
// item are asked of the base transactions, by ORX_closure_probe over an occurrence list naming
// the root database's records; the items below it that a record holds are its own, and held by
// all of mask's records exactly when their mask (item_mask) covers mask: one AND each, where
// the base probe tests every transaction. The upper answer, when there is one, is the larger.
int probe_mask(const BIT_ROOT& r, uint64_t mask, int f) {
  if (r.x + 1 < ORX_nitems) {
    BIT_MEMO& slot = memo[(mask * 0x9E3779B97F4A7C15ull) >> (64 - BIT_MEMO_BITS)];
    if (slot.root != memo_root || slot.mask != mask) {
      int list[64];
      int t = 0;
      for (uint64_t m = mask; m; m &= m - 1) list[t++] = r.rec[__builtin_ctzll(m)];
      QUEUE occ;
      occ.q = list;
      occ.head = 0;
      occ.tail = t;
      occ.limit = r.unit ? t : support(r, mask);
      slot.value = ORX_closure_probe(r.database, &occ, r.x + 1);
      slot.mask = mask;
      slot.root = memo_root;
    }
    if (slot.value != -1) return slot.value;
  }
  int scan = 0;  // the record with the fewest items below the root's item
  int fewest = INT_MAX;
  for (uint64_t m = mask; m; m &= m - 1) {
    const int i = __builtin_ctzll(m);
    if (r.below[i] < fewest) {
      fewest = r.below[i];
      scan = i;
    }
  }
  const int* items = ORX_recs(r.database)[r.rec[scan]].q;
  const int* in_itemset = ORX_ary;
  for (int pos = r.below[scan] - 1; pos >= 0; pos--) {
    const int c = items[pos];
    if (c <= f) break;
    if (in_itemset[c] >= 0 && !(mask & ~item_mask[c])) return c;
  }
  return -1;
}

void explore(BIT_ROOT& r, uint64_t mask, BIT_CAND* kept, int k, int top, int base, bool tracked,
             const BIT_PART* part);

// One level with item x over the records of mask: from[0 .. nfrom) are the candidates below x
// of the parent (increasing), with their masks over a superset of mask; decreasing tells the
// order of the closure items; tracked tells whether part (the parent's merged records) is kept.
// Mirrors ORX_iter_small: the same report, the same candidates in the same order, the same
// probes and pending entries; puts back the itemset, its marks and the pending segment.
void level(BIT_ROOT& r, int x, uint64_t mask, const BIT_CAND* from, int nfrom, bool decreasing,
           bool tracked, const BIT_PART* part) {
  const int top = ORX_itemset.tail;
  const int base = ORX_pending.tail;
  const int min_sup = ORX_min_sup;
  int* const itemset = ORX_itemset.q;
  itemset[ORX_itemset.tail++] = x;
  ORX_ary[x] = -1;
  const int cur_sup = support(r, mask);
  ORX_cur_sup = cur_sup;
  BIT_CAND* const kept = cand_room + r.top;
  int k = 0;
  int tail = ORX_itemset.tail;
  // An item g pending on entry has a value v above x: every enclosing loop trimmed its segment
  // up to the candidate it entered, and those decrease along the path. No loop below trims it,
  // so g is never probed in the subtree; nor is it a closure item there, since every base
  // transaction holding the itemset and g holds v, outside the itemset and above every item
  // the subtree adds, and a level whose records all held g would have failed its probe. Left
  // out of the kept lists it is missed only by the minimum size's test of each candidate's
  // position, which always passes once the itemset and one more item reach the minimum, and
  // by the merged records, which count it: it stays in while they are tracked.
  const int* const pending_value = ORX_pending.q + ORX_nitems;
  const bool drop = !tracked && top + 2 >= ORX_min_size;
  // The sift: a candidate's count is its records' weight, the support exactly when it holds
  // every record of the level; weights are at least 1, so a popcount that reaches the minimum
  // settles it without the weight.
  if (min_sup <= 1) {
    // Every candidate met is frequent. Branch-free: which way a candidate goes is a coin
    // toss, so each is stored as kept and as a closure item and the ends move on only for
    // what it is. The stores stay in room: kept[k] with k <= j lies in the region of this
    // list (see reserve), and the itemset slot at tail is free, as the itemset and the items
    // still to sift are distinct items. The inner loop of the youtube benchmark.
    if (drop) {
      for (int j = 0; j < nfrom; j++) {
        const uint64_t m = mask & from[j].mask;
        const int item = from[j].item;
        kept[k].item = item;
        kept[k].mask = m;
        k += (m != 0) & (m != mask) & (pending_value[item] < 0);
        itemset[tail] = item;
        tail += m == mask;
      }
    } else {
      for (int j = 0; j < nfrom; j++) {
        const uint64_t m = mask & from[j].mask;
        const int item = from[j].item;
        kept[k].item = item;
        kept[k].mask = m;
        k += (m != 0) & (m != mask);
        itemset[tail] = item;
        tail += m == mask;
      }
    }
    nfrom = 0;
  }
  for (int j = 0; j < nfrom; j++) {
    const uint64_t m = mask & from[j].mask;
    if (!m) continue;
    if (m == mask) {
      if (cur_sup >= min_sup) itemset[tail++] = from[j].item;
    } else if (drop && pending_value[from[j].item] >= 0) {
      continue;
    } else if (popcount(m) >= min_sup || (!r.unit && support(r, m) >= min_sup)) {
      kept[k].item = from[j].item;
      kept[k].mask = m;
      k++;
    }
  }
  if (decreasing) std::reverse(itemset + top + 1, itemset + tail);
  ORX_itemset.tail = tail;
  const int size = tail;
  ORX_record_solution(size);

  if (k > 0 && !(k + size < ORX_min_size || (size >= cur_sup && ORX_ntype != 0))) {
    for (int j = top + 1; j < size; j++) ORX_ary[itemset[j]] = -1;
    explore(r, mask, kept, k, top, base, tracked, part);
  }
  for (int j = top; j < ORX_itemset.tail; j++) ORX_ary[itemset[j]] = 0;
  ORX_itemset.tail = top;
}

// The candidate loop of a level over the records of mask whose itemset (its closure items
// marked) is reported: kept[0 .. k) are its candidates (increasing) with their masks, top is
// the itemset's size before the level's item and base the start of its pending segment;
// tracked and part as for level. Leaves the pending segment empty.
void explore(BIT_ROOT& r, uint64_t mask, BIT_CAND* kept, int k, int top, int base, bool tracked,
             const BIT_PART* part) {
  const int size = ORX_itemset.tail;
  const int* const pending_value = ORX_pending.q + ORX_nitems;
  // The record count of the database the list search would build here, where it can decide
  // a child's order: a child with item f counts from it, and it is at most the level's
  // record count. So the merged records decide only the order of children whose item is at
  // most the level's record count plus 1, and every level entered below has an item at least
  // the first candidate not pending (pending ones stay so). When no order is left to decide,
  // the pending candidates leave the list as in level.
  bool track = false;
  if (tracked) {
    int live = 0;
    while (live < k && pending_value[kept[live].item] >= 0) live++;
    track = live < k && kept[live].item - 1 <= popcount(mask);
    if (!track && top + 2 >= ORX_min_size) {
      int out = 0;
      for (int j = live; j < k; j++)
        if (pending_value[kept[j].item] < 0) kept[out++] = kept[j];
      k = out;
    }
  }
  BIT_PART own;
  const BIT_PART* child_part = part;
  int built = 0;
  if (track) {
    uint64_t holding = 0;
    for (int j = 0; j < k; j++) holding |= kept[j].mask;
    const int listed = classes_meeting(part, mask);
    built = classes_meeting(part, holding);
    if (k >= 2 && listed > 7 && built > 7) {
      refine(&own, holding, kept, k);
      child_part = &own;
      built = own.n;
    }
  }
  r.top += static_cast<size_t>(k);
  const int n = ORX_nitems;
  const int* pending = ORX_pending.q;
  const int min_size = ORX_min_size;
  int segment_min = INT_MAX;  // as in explore_candidates
  for (int j = 0, e = 1; j < k; j++, e++) {
    const int f = kept[j].item;
    if (size + e < min_size || pending_value[f] != -1) continue;
    ORX_poll();
    if (segment_min <= f) {
      ORX_pending_trim(base, f);
      segment_min = ORX_pending.tail > base ? pending_value[pending[base]] : INT_MAX;
    }
    const int v = probe_mask(r, kept[j].mask, f);
    if (v == -1) {
      level(r, f, kept[j].mask, kept, j, track && built >= f - 1, track, child_part);
    } else {
      ORX_pending_insert(base, v, f);
      if (v < segment_min) segment_min = v;
    }
  }
  ORX_pending_trim(base, n);
  r.top -= static_cast<size_t>(k);
}

// Room for the root's list and every list below it: each list is shorter than the one it is
// taken from, so a path holds at most 1 + 2 + ... + k entries, and at most k per level of the
// at most 65 levels a 64-bit mask can shrink through.
void reserve(size_t k) {
  const size_t need = k + std::min(k * (k + 1) / 2, k * 65);
  if (need <= cand_cap) return;
  BIT_CAND* room = static_cast<BIT_CAND*>(realloc(cand_room, need * sizeof(BIT_CAND)));
  if (!room) MSG_memory_error("ORX_iter_small", "bits");
  cand_room = room;
  cand_cap = need;
}

}  // namespace

void ORX_bits_explore(ARY* database, int x, int top, int base) {
  const QUEUE* ox = ORX_occ_rec(x);
  const int m = ox->tail;
  assert(m >= 1 && m <= 64);
  if (!item_mask) {
    item_mask = static_cast<uint64_t*>(calloc(static_cast<size_t>(ORX_nitems) + 1, sizeof(uint64_t)));
    if (!item_mask) MSG_memory_error("ORX_iter_small", "bits");
  }
  if (!memo) {
    memo = static_cast<BIT_MEMO*>(calloc(size_t{1} << BIT_MEMO_BITS, sizeof(BIT_MEMO)));
    if (!memo) MSG_memory_error("ORX_iter_small", "bits");
  }
  if (++memo_root == 0) {
    // The numbers wrapped: no slot may claim the new root.
    for (size_t i = 0; i < size_t{1} << BIT_MEMO_BITS; i++) memo[i].root = 0;
    memo_root = 1;
  }
  BIT_ROOT r;
  r.database = database;
  r.x = x;
  r.top = 0;
  const QUEUE* recs = ORX_recs(database);
  QUEUE* const occ = ORX_occ_rec(0);
  int heaviest = 1;
  for (int i = 0; i < m; i++) {
    const QUEUE& t = recs[ox->q[i]];
    r.rec[i] = ox->q[i];
    r.weight[i] = t.limit;
    if (t.limit > heaviest) heaviest = t.limit;
    // Lists ascend and end with the sentinel n > x. Only the candidates, the items still
    // counted after the sift, get a column: the probe asks the others nothing (an item held
    // by every record of a child's mask is at least as frequent as the child).
    const int* p = t.q;
    for (; *p < x; p++) {
      const int a = *p;
      if (occ[a].limit > 0) item_mask[a] |= uint64_t{1} << i;
    }
    r.below[i] = static_cast<int>(p - t.q);
  }
  r.unit = heaviest == 1;
  r.nplanes = 0;
  if (!r.unit) {
    while (r.nplanes < 31 && (heaviest >> r.nplanes) != 0) r.nplanes++;
    for (int b = 0; b < r.nplanes; b++) {
      r.plane[b] = 0;
      for (int i = 0; i < m; i++)
        if ((recs[ox->q[i]].limit >> b) & 1) r.plane[b] |= uint64_t{1} << i;
    }
  }
  // The segment is in decreasing order: read from its end, the candidates come increasing.
  const int* seg = ORX_cand.q + ORX_cand.head;
  const int k = ORX_cand.tail - ORX_cand.head;
  reserve(static_cast<size_t>(k));
  BIT_CAND* from = cand_room;
  for (int j = 0; j < k; j++) {
    const int a = seg[k - 1 - j];
    from[j].item = a;
    from[j].mask = item_mask[a];
    occ[a].limit = 0;
    occ[a].tail = 0;
  }
  r.top = static_cast<size_t>(k);
  const uint64_t all = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  explore(r, all, from, k, top, base, true, nullptr);
  // The probe reads the columns until here; they are left clear. The list may have lost its
  // pending candidates: the segment, which no bit level writes, still names them all.
  for (int j = 0; j < k; j++) item_mask[seg[j]] = 0;
  ORX_cand.tail = ORX_cand.head;
}

void ORX_bits_end() {
  free(cand_room);
  cand_room = nullptr;
  cand_cap = 0;
  free(item_mask);
  item_mask = nullptr;
  free(memo);
  memo = nullptr;
  memo_root = 0;
}
