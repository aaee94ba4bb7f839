// Occurrence lists and weighted frequency counting: the inner loops of both searches.
// The count of item i is ORX_occ[i].limit; the candidate segment is cand->q[head .. tail).
// The walks rely on the sentinel n ending every item list: n is above every bound passed in
// (bounds run from -1 to n - 1), so a walk never leaves its list.
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"
#include "search/search.h"
#include "miner/state.h"

ORX_TLS uint64_t* ORX_item_bits = nullptr;

ORX_TLS ORX_OCC_STACK ORX_occ_stack = {{}, {}, -1, 0};

int* ORX_occ_stack_take(size_t ints, size_t first) {
  ORX_OCC_STACK& st = ORX_occ_stack;
  if (st.cur >= 0 && st.cap[st.cur] - st.top >= ints) {
    int* room = st.block[st.cur] + st.top;
    st.top += ints;
    return room;
  }
  // The rest of block cur stays unused until the stack falls back below it.
  const int next = st.cur + 1;
  if (next >= ORX_OCC_STACK_BLOCKS) return nullptr;
  size_t want = st.cur >= 0 ? 2 * st.cap[st.cur] : first;
  if (want < ints) want = ints;
  if (st.block[next] && st.cap[next] < want) {
    free(st.block[next]);
    st.block[next] = nullptr;
  }
  if (!st.block[next]) {
    if (want > SIZE_MAX / sizeof(int)) return nullptr;
    st.block[next] = static_cast<int*>(malloc(sizeof(int) * (want > 0 ? want : 1)));
    if (!st.block[next]) return nullptr;
    st.cap[next] = want;
  }
  st.cur = next;
  st.top = ints;
  return st.block[next];
}

bool ORX_occ_stack_give(const int* items, int k) {
  QUEUE* occ = ORX_occ_rec(0);
  size_t need = 0;
  for (int j = 0; j < k; j++) need += static_cast<size_t>(occ[items[j]].limit);
  int* room = ORX_occ_stack_take(need, ORX_OCC_STACK_FIRST);
  if (!room) return false;
  for (int j = 0; j < k; j++) {
    QUEUE& o = occ[items[j]];
    o.q = room;
    room += o.limit;
  }
  return true;
}

void ORX_occ_stack_end() {
  ORX_OCC_STACK& st = ORX_occ_stack;
  for (int b = 0; b < ORX_OCC_STACK_BLOCKS; b++) {
    free(st.block[b]);
    st.block[b] = nullptr;
    st.cap[b] = 0;
  }
  st.cur = -1;
  st.top = 0;
}

void ORX_fill_occ(ARY* occ, int last_item, ARY* db) {
  QUEUE* occ_rec = static_cast<QUEUE*>(occ->h);
  const QUEUE* recs = ORX_recs(db);
  const int used = db->used;
  // Five items per iteration, testing the bound after each: the same result as a one-item loop.
  for (int t = 0; t < used; t++) {
    const int* x = recs[t].q;
    for (;; x += 5) {
      int i;
      if ((i = x[0]) > last_item) break;
      occ_rec[i].q[occ_rec[i].tail++] = t;
      if ((i = x[1]) > last_item) break;
      occ_rec[i].q[occ_rec[i].tail++] = t;
      if ((i = x[2]) > last_item) break;
      occ_rec[i].q[occ_rec[i].tail++] = t;
      if ((i = x[3]) > last_item) break;
      occ_rec[i].q[occ_rec[i].tail++] = t;
      if ((i = x[4]) > last_item) break;
      occ_rec[i].q[occ_rec[i].tail++] = t;
    }
  }
}

// Adds record r's weight to the count of each of its items up to last_item (its list ascends and
// ends with the sentinel, which is above every item), five items per iteration; returns how many
// items it counted.
static inline int add_weight(QUEUE* occ_rec, const QUEUE& r, int last_item) {
  const int w = r.limit;
  const int* x = r.q;
  const int* start = x;
  for (;; x += 5) {
    int i;
    if ((i = x[0]) > last_item) break;
    occ_rec[i].limit += w;
    if ((i = x[1]) > last_item) { x += 1; break; }
    occ_rec[i].limit += w;
    if ((i = x[2]) > last_item) { x += 2; break; }
    occ_rec[i].limit += w;
    if ((i = x[3]) > last_item) { x += 3; break; }
    occ_rec[i].limit += w;
    if ((i = x[4]) > last_item) { x += 4; break; }
    occ_rec[i].limit += w;
  }
  return static_cast<int>(x - start);
}

// Item-scan mode: counts first, then one downward scan over the items appends every item with a
// positive count, so the segment lists them in decreasing order. Cheap when the database has at
// least as many records as there are items to scan. With the scratch bit set the counting can mark
// each item it meets so that the scan reads last_item / 64 words instead of every item's record:
// the same items, since every weight is positive and every count started at 0.
static int count_item_scan(const QUEUE* occ_list, int last_item, const QUEUE* recs, QUEUE* cand) {
  QUEUE* occ_rec = ORX_occ_rec(0);
  // The bit set pays one mark per counted item, the plain scan one read per item up to the
  // bound: marks are taken only when the listed records are few against the bound.
  uint64_t* bits = static_cast<int64_t>(occ_list->tail) * 4 < last_item ? ORX_item_bits : nullptr;
  int count = 0;
  int* out = cand->q;
  int tail = cand->tail;
  if (bits) {
    ORX_for_listed(recs, occ_list, [&](const QUEUE& r) {
      const int w = r.limit;
      const int* x = r.q;
      for (; *x <= last_item; x++) {
        occ_rec[*x].limit += w;
        bits[*x >> 6] |= uint64_t{1} << (*x & 63);
      }
      count += static_cast<int>(x - r.q);
    });
    for (int word_at = last_item >> 6; word_at >= 0; word_at--) {
      uint64_t word = bits[word_at];
      if (!word) continue;
      bits[word_at] = 0;
      do {
        const int top = 63 - __builtin_clzll(word);
        out[tail++] = (word_at << 6) + top;
        word ^= uint64_t{1} << top;
      } while (word);
    }
    cand->tail = tail;
    return count;
  }
  ORX_for_listed(recs, occ_list, [&](const QUEUE& r) {
    count += add_weight(occ_rec, r, last_item);
  });
  int i = last_item;
  // Downward scan, five items per iteration; stops at item 0.
  for (; i >= 4; i -= 5) {
    if (occ_rec[i].limit > 0) out[tail++] = i;
    if (occ_rec[i - 1].limit > 0) out[tail++] = i - 1;
    if (occ_rec[i - 2].limit > 0) out[tail++] = i - 2;
    if (occ_rec[i - 3].limit > 0) out[tail++] = i - 3;
    if (occ_rec[i - 4].limit > 0) out[tail++] = i - 4;
  }
  for (; i >= 0; i--) {
    if (occ_rec[i].limit > 0) out[tail++] = i;
  }
  cand->tail = tail;
  return count;
}

// First-sight mode: an item joins the segment when its count is first raised from 0, so the
// segment lists items in the order they were met. Cheap when few records meet many items.
static int count_first_sight(const QUEUE* occ_list, int last_item, const QUEUE* recs, QUEUE* cand) {
  QUEUE* occ_rec = ORX_occ_rec(0);
  int count = 0;
  int* out = cand->q;
  int tail = cand->tail;
  ORX_for_listed(recs, occ_list, [&](const QUEUE& r) {
    const int w = r.limit;
    // Branch-free append: the item is stored at the segment's end every time and the end only
    // moves when its count was 0 (the slot is inside the candidate stack's room either way).
    for (const int* x = r.q; *x <= last_item; x++) {
      QUEUE& o = occ_rec[*x];
      out[tail] = *x;
      tail += o.limit == 0;
      o.limit += w;
      count++;
    }
  });
  cand->tail = tail;
  return count;
}

int ORX_count_weights(QUEUE* occ_list, int last_item, ARY* db) {
  assert(last_item < ORX_nitems);
  QUEUE* occ_rec = ORX_occ_rec(0);
  int count = 0;
  ORX_for_listed(ORX_recs(db), occ_list, [&](const QUEUE& r) {
    count += add_weight(occ_rec, r, last_item);
  });
  return count;
}

void ORX_list_first_sight(QUEUE* occ_list, int last_item, ARY* db, QUEUE* cand, uint64_t* bits) {
  int* out = cand->q;
  const int first = cand->tail;
  int tail = first;
  ORX_for_listed(ORX_recs(db), occ_list, [&](const QUEUE& r) {
    for (const int* x = r.q; *x <= last_item; x++) {
      const unsigned i = static_cast<unsigned>(*x);
      const uint64_t bit = uint64_t{1} << (i & 63);
      if (bits[i >> 6] & bit) continue;
      bits[i >> 6] |= bit;
      out[tail++] = *x;
    }
  });
  for (int j = first; j < tail; j++) bits[out[j] >> 6] = 0;
  cand->tail = tail;
}

int ORX_count_freq(QUEUE* occ_list, int last_item, ARY* db, QUEUE* cand) {
  assert(last_item < ORX_nitems);
  const QUEUE* recs = ORX_recs(db);
  if (db->used >= last_item) return count_item_scan(occ_list, last_item, recs, cand);
  return count_first_sight(occ_list, last_item, recs, cand);
}

// How the sift gives the kept candidates room for their lists.
enum SIFT_ROOM { SIFT_NO_ROOM, SIFT_ROOM_UNCHECKED, SIFT_ROOM_CHECKED };

// The sift of ORX_take_closure; with room, the kept candidates' list room carved from room on,
// *left ints of it free (less what it carves on return). Checked, a candidate that does not fit
// in what is left clears *fits and gets no room.
template <SIFT_ROOM ROOM>
static int sift(QUEUE* itemset, QUEUE* cand, int* room, size_t* left, bool* fits) {
  QUEUE* occ_rec = ORX_occ_rec(0);
  size_t free_ints = *left;
  int result = -1;
  int out = cand->head;
  int* seg = cand->q;
  for (int pos = cand->head, end = cand->tail; pos < end; pos++) {
    const int c = seg[pos];
    const int f = occ_rec[c].limit;
    if (f < ORX_min_sup) {
      occ_rec[c].limit = 0;
    } else if (f < ORX_cur_sup) {
      seg[out++] = c;
      if (ROOM != SIFT_NO_ROOM) {
        const size_t len = static_cast<size_t>(f);
        if (ROOM == SIFT_ROOM_UNCHECKED || len <= free_ints) {
          occ_rec[c].q = room;
          room += len;
          free_ints -= len;
        } else {
          *fits = false;
        }
      }
    } else {
      // c occurs in every counted transaction: it belongs to the closure
      itemset->q[itemset->tail++] = c;
      occ_rec[c].limit = 0;
      if (c > result) result = c;
    }
  }
  cand->tail = out;
  *left = free_ints;
  return result;
}

int ORX_take_closure(QUEUE* itemset, QUEUE* cand) {
  size_t left = 0;
  bool fits = true;
  return sift<SIFT_NO_ROOM>(itemset, cand, nullptr, &left, &fits);
}

int ORX_take_closure_lists(QUEUE* itemset, QUEUE* cand) {
  ORX_OCC_STACK& st = ORX_occ_stack;
  int result;
  bool fits = st.cur >= 0;
  if (fits) {
    int* const room = st.block[st.cur] + st.top;
    size_t left = st.cap[st.cur] - st.top;
    // A kept candidate counts less than the itemset's support: when even that many for every
    // candidate fit, no candidate needs the test.
    const size_t most = static_cast<size_t>(cand->tail - cand->head) *
                        static_cast<size_t>(ORX_cur_sup > 0 ? ORX_cur_sup : 0);
    result = most <= left ? sift<SIFT_ROOM_UNCHECKED>(itemset, cand, room, &left, &fits)
                          : sift<SIFT_ROOM_CHECKED>(itemset, cand, room, &left, &fits);
    if (fits) st.top = st.cap[st.cur] - left;
  } else {
    result = ORX_take_closure(itemset, cand);
  }
  if (!fits && !ORX_occ_stack_give(cand->q + cand->head, cand->tail - cand->head)) {
    MSG_memory_error("ORX_iter_small", "occ");
  }
  return result;
}

void ORX_keep_lower(QUEUE* cand, int item) {
  QUEUE* occ_rec = ORX_occ_rec(0);
  int out = cand->head;
  int* seg = cand->q;
  for (int pos = cand->head, end = cand->tail; pos < end; pos++) {
    const int c = seg[pos];
    if (c < item) {
      occ_rec[c].head = occ_rec[c].limit;
      seg[out++] = c;
    }
    occ_rec[c].limit = 0;
  }
  cand->tail = out;
}
