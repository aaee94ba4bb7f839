// Builders of conditional databases: copy, from the records listed in one occurrence list, the
// items whose count (limit of their occurrence-list record) is positive into a new database
// with one record array and one shared item buffer.
// Invariant: the buffer holds the records' lists one after another, each ended by the sentinel;
// q of the first record slot is the buffer's start whenever the occurrence list is not empty.
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"
#include "miner/state.h"
#include "loading/trsact.h"

namespace {

// Creates new_db with room for exactly one record per listed entry, and the item buffer (none
// for an empty list: no record slot could hand its start to the caller, so it would be lost).
int* start_build(QUEUE* occ_list, ARY* new_db, size_t buf_size) {
  ARY_init(new_db, static_cast<int>(sizeof(QUEUE)));
  if (occ_list->tail < 1) return nullptr;
  ARY_exp(new_db, occ_list->tail - 1);
  size_t ints = buf_size ? buf_size : 1;
  int* buf = ints <= SIZE_MAX / sizeof(int) ? static_cast<int*>(malloc(ints * sizeof(int)))
                                            : nullptr;
  if (!buf) MSG_memory_error("TRSACT_mk_freq_trsact", "buf");
  return buf;
}

}  // namespace

namespace {

// The small search's builder; with FILL, also appends each new record's position to the
// occurrence lists of its items, as ORX_fill_occ would right after the build: the record's
// items are all candidates, at most last_item, and each occurrence record is at hand already
// for its count.
template <bool FILL>
int build_small(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size, int last_item) {
  int* buf = start_build(occ_list, new_db, buf_size);
  const QUEUE* src = ORX_recs(db);
  QUEUE* occ = ORX_recs(&ORX_occ);
  QUEUE* out = ORX_recs(new_db);
  const int sentinel = ORX_occ.used;
  int* s = buf;
  int k = 0;
  ORX_for_listed(src, occ_list, [&](const QUEUE& r) {
    out[k].q = s;
    const int* items = r.q;
    if (items[0] > last_item) return;
    // Five items per iteration, the bound tested after each; the sentinel is above every
    // bound, so the walk ends inside the list.
    int written = 0;
    auto keep = [&](int a) {
      QUEUE& o = occ[a];
      if (o.limit > 0) {
        s[written++] = a;
        if (FILL) o.q[o.tail++] = k;
      }
    };
    for (const int* p = items;; p += 5) {
      if (p[0] > last_item) break;
      keep(p[0]);
      if (p[1] > last_item) break;
      keep(p[1]);
      if (p[2] > last_item) break;
      keep(p[2]);
      if (p[3] > last_item) break;
      keep(p[3]);
      if (p[4] > last_item) break;
      keep(p[4]);
    }
    if (written == 0) return;
    out[k].tail = written;
    out[k].limit = r.limit;
    out[k].head = r.head;
    s[written] = sentinel;
    s += written + 1;
    k++;
    assert(static_cast<size_t>(s - buf) <= buf_size);
  });
  new_db->used = k;
  return static_cast<int>(s - buf);
}

}  // namespace

int TRSACT_mk_freq_trsact(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size,
                          int last_item) {
  return build_small<false>(occ_list, new_db, db, buf_size, last_item);
}

int TRSACT_mk_freq_trsact_fill(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size,
                               int last_item) {
  return build_small<true>(occ_list, new_db, db, buf_size, last_item);
}

// Kept in one piece: the unrolled walk is the inner loop of every level of the large search.
int TRSACT_mk_freq_trsact_full(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size,
                               int first_limit, int last_item) {
  int* buf = start_build(occ_list, new_db, buf_size);
  const QUEUE* src = ORX_recs(db);
  const QUEUE* occ = ORX_recs(&ORX_occ);
  QUEUE* out = ORX_recs(new_db);
  const int sentinel = ORX_nitems;
  int* s = buf;
  int k = 0;
  ORX_for_listed(src, occ_list, [&](const QUEUE& r) {
    out[k].q = s;
    const int* items = r.q;
    // Such a record holds no lower candidate: no list filled from the new database needs it.
    if (items[0] > first_limit || items[0] > last_item) return;
    // Five items per iteration, the bound tested after each; the sentinel ends every list.
    int* w = s;
    for (const int* p = items;; p += 5) {
      int a = p[0];
      if (a > last_item) break;
      if (occ[a].limit > 0) *w++ = a;
      a = p[1];
      if (a > last_item) break;
      if (occ[a].limit > 0) *w++ = a;
      a = p[2];
      if (a > last_item) break;
      if (occ[a].limit > 0) *w++ = a;
      a = p[3];
      if (a > last_item) break;
      if (occ[a].limit > 0) *w++ = a;
      a = p[4];
      if (a > last_item) break;
      if (occ[a].limit > 0) *w++ = a;
    }
    int written = static_cast<int>(w - s);
    if (written == 0) return;
    out[k].tail = written;
    out[k].limit = r.limit;
    out[k].head = -1;  // no representative in the large search; kept defined for whole copies
    *w = sentinel;
    s = w + 1;
    k++;
    assert(static_cast<size_t>(s - buf) <= buf_size);
  });
  new_db->used = k;
  return static_cast<int>(s - buf);
}
