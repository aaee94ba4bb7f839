// The small search's levels over at most 64 records: a level whose records fit in a machine word
// keeps each candidate's records below it as one 64-bit mask, so that a level's counting and
// closure are one AND per candidate (and a popcount for its support) and its children need no
// database of their own: the list search walks, copies and merges records there.
// The tree walked, the solutions, their order, the item order within each itemset and the use of
// the pending list are those of ORX_iter_small; the closure probe runs on the base transactions
// behind a mask's records, as there. Records here are those of the database the first such
// level counts from (the root): bit i of a mask stands for its i-th listed record.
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
  int list[64];
  int t = 0;
  int scan = 0;  // the record with the fewest items below the root's item
  int fewest = INT_MAX;
  for (uint64_t m = mask; m; m &= m - 1) {
    const int i = __builtin_ctzll(m);
    list[t++] = r.rec[i];
    if (r.below[i] < fewest) {
      fewest = r.below[i];
      scan = i;
    }
  }
  if (r.x + 1 < ORX_nitems) {
    QUEUE occ;
    occ.q = list;
    occ.head = 0;
    occ.tail = t;
    occ.limit = r.unit ? t : support(r, mask);
    const int v = ORX_closure_probe(r.database, &occ, r.x + 1);
    if (v != -1) return v;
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
  // The sift: a candidate's count is its records' weight, the support exactly when it holds
  // every record of the level; weights are at least 1, so a popcount that reaches the minimum
  // settles it without the weight.
  if (min_sup <= 1) {
    // Every candidate met is frequent. Branch-free: which way a candidate goes is a coin
    // toss, so each is stored as kept and as a closure item and the ends move on only for
    // what it is. The stores stay in room: kept[k] with k <= j lies in the region of this
    // list (see reserve), and the itemset slot at tail is free, as the itemset and the items
    // still to sift are distinct items. The inner loop of the youtube benchmark.
    for (int j = 0; j < nfrom; j++) {
      const uint64_t m = mask & from[j].mask;
      const int item = from[j].item;
      kept[k].item = item;
      kept[k].mask = m;
      k += (m != 0) & (m != mask);
      itemset[tail] = item;
      tail += m == mask;
    }
    nfrom = 0;
  }
  for (int j = 0; j < nfrom; j++) {
    const uint64_t m = mask & from[j].mask;
    if (!m) continue;
    if (m == mask) {
      if (cur_sup >= min_sup) itemset[tail++] = from[j].item;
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
    // The record count of the database the list search would build here, where it can decide
    // a child's order: a child with item f counts from it, and it is at most the level's
    // record count.
    const bool track = tracked && kept[0].item - 1 <= popcount(mask);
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
    const int* pending_value = pending + n;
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
  for (int j = top; j < ORX_itemset.tail; j++) ORX_ary[itemset[j]] = 0;
  ORX_itemset.tail = top;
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

int ORX_iter_bits(ARY* database, int x) {
  const QUEUE* ox = ORX_occ_rec(x);
  const int m = ox->tail;
  assert(m >= 1 && m <= 64);
  if (!item_mask) {
    item_mask = static_cast<uint64_t*>(calloc(static_cast<size_t>(ORX_nitems) + 1, sizeof(uint64_t)));
    if (!item_mask) MSG_memory_error("ORX_iter_small", "bits");
  }
  BIT_ROOT r;
  r.database = database;
  r.x = x;
  r.top = 0;
  const QUEUE* recs = ORX_recs(database);
  int heaviest = 1;
  uint64_t* const bits = ORX_item_bits;
  int met = 0;
  for (int i = 0; i < m; i++) {
    const QUEUE& t = recs[ox->q[i]];
    r.rec[i] = ox->q[i];
    r.weight[i] = t.limit;
    if (t.limit > heaviest) heaviest = t.limit;
    // Lists ascend and end with the sentinel n > x.
    const int* p = t.q;
    for (; *p < x; p++) {
      const int a = *p;
      if (!item_mask[a]) {
        bits[a >> 6] |= uint64_t{1} << (a & 63);
        met++;
      }
      item_mask[a] |= uint64_t{1} << i;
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
  reserve(static_cast<size_t>(met));
  // The items met, increasing, read back from the bit set, which is left clear.
  BIT_CAND* from = cand_room;
  int nfrom = 0;
  for (int w = 0, words = x > 0 ? ((x - 1) >> 6) + 1 : 0; w < words && nfrom < met; w++) {
    uint64_t word = bits[w];
    bits[w] = 0;
    while (word) {
      const int a = (w << 6) + __builtin_ctzll(word);
      word &= word - 1;
      from[nfrom].item = a;
      from[nfrom].mask = item_mask[a];
      nfrom++;
    }
  }
  assert(nfrom == met);
  r.top = static_cast<size_t>(nfrom);
  const uint64_t all = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  level(r, x, all, from, nfrom, database->used >= x - 1, true, nullptr);
  // The probe reads the columns until here; they are left clear.
  for (int j = 0; j < nfrom; j++) item_mask[from[j].item] = 0;
  return -1;
}

void ORX_bits_end() {
  free(cand_room);
  cand_room = nullptr;
  cand_cap = 0;
  free(item_mask);
  item_mask = nullptr;
}
