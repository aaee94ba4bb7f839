// Database preparation: the merge work areas and their bucket refinement, the merge of identical
// transactions, the order by decreasing length and the bitmaps of long transactions.
// Invariant: entries 0 .. 2n + 1 of TRSACT_shrink_buf are -1 and the queue's head and tail are 0
// whenever none of these routines (nor a merge built on TRSACT_refine) is running.
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "containers/msg.h"
#include "containers/pages.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/refine.h"
#include "loading/trsact.h"

ORX_TLS int* TRSACT_shrink_buf = nullptr;
ORX_TLS QUEUE TRSACT_shrink_queue = {0, 0, 0, nullptr};
ORX_TLS int TRSACT_shrink_T0 = 0;

// The work areas for db; with report, a failed allocation ends the process with its message,
// otherwise it returns none and keeps nothing.
static int* shurink_make(ARY* db, bool report) {
  int n = ORX_nitems;
  int T0 = db->used;
  assert(n >= 0 && 2LL * n + 3 <= INT_MAX && T0 >= 0);
  size_t entries = (static_cast<size_t>(n) + 2 * static_cast<size_t>(T0) + 2) * 2;
  int* buf = static_cast<int*>(malloc(entries * sizeof(int)));
  if (!buf) {
    if (report) MSG_memory_error("TRSACT_shurink_init", "p");
    return nullptr;
  }
  for (size_t i = 0; i < 2 * static_cast<size_t>(n) + 2; i++) buf[i] = -1;
  if (report) {
    QUEUE_init(&TRSACT_shrink_queue, 2 * n + 2);
  } else if (!QUEUE_try_init(&TRSACT_shrink_queue, 2 * n + 2)) {
    free(buf);
    return nullptr;
  }
  TRSACT_shrink_queue.limit = n;
  TRSACT_shrink_T0 = T0;
  return buf;
}

int* TRSACT_shurink_init(ARY* db) { return shurink_make(db, true); }
int* TRSACT_shurink_try_init(ARY* db) { return shurink_make(db, false); }

const char* TRSACT_check_work_areas() {
  int n = ORX_nitems;
  if (!TRSACT_shrink_buf || !TRSACT_shrink_queue.q) return "work areas not created";
  for (size_t i = 0; i < 2 * static_cast<size_t>(n) + 2; i++)
    if (TRSACT_shrink_buf[i] != -1) return "a head table entry is not -1";
  if (TRSACT_shrink_queue.head != 0 || TRSACT_shrink_queue.tail != 0)
    return "the merge queue's head or tail is not 0";
  if (TRSACT_shrink_queue.limit != n) return "the merge queue's limit is not n";
  return nullptr;
}

void TRSACT_refine_start(TRSACT_REFINE* r, const QUEUE* recs, int T) {
  int n = TRSACT_shrink_queue.limit;
  assert(T <= TRSACT_shrink_T0);
  int* buf = TRSACT_shrink_buf;
  size_t links = 2 * static_cast<size_t>(n) + 2;
  r->head[0] = buf;
  r->head[1] = buf + n + 1;
  r->link[0] = buf + links;
  r->link[1] = buf + links + 2 * static_cast<size_t>(T);
  r->vals[0] = TRSACT_shrink_queue.q;
  r->vals[1] = TRSACT_shrink_queue.q + n + 1;
  r->nvals[0] = 0;
  r->cur = 1;
  int* head = r->head[1];
  int* link = r->link[1];
  int* vals = r->vals[1];
  int nv = 0;
  // Each bucket lists its records from the highest position to the lowest.
  for (int t = 0; t < T; t++) {
    int v = recs[t].q[0];
    if (head[v] < 0) vals[nv++] = v;
    link[2 * static_cast<size_t>(t)] = head[v];
    link[2 * static_cast<size_t>(t) + 1] = 0;
    head[v] = t;
  }
  r->nvals[1] = nv;
}

void TRSACT_refine_carry(TRSACT_REFINE* r, const QUEUE* recs, int pos, int stop) {
  int c = r->cur, x = c ^ 1;
  int n = TRSACT_shrink_queue.limit;
  int* head = r->head[c];
  const int* link = r->link[c];
  const int* vals = r->vals[c];
  int* next_head = r->head[x];
  int* next_link = r->link[x];
  int* next_vals = r->vals[x];
  int nv = 0;
  // Values are taken from the last appended to the first; the walk order decides the order of
  // records in the next buckets, and with it which record of a run comes first.
  for (int j = r->nvals[c] - 1; j >= 0; j--) {
    int v = vals[j];
    if (v == stop) continue;
    int t = head[v];
    head[v] = -1;
    if (v == n) continue;  // ended before stop: equal to nothing further on
    int leader = -1, group = 0;
    while (t >= 0) {
      int u = link[2 * static_cast<size_t>(t)];
      int g = link[2 * static_cast<size_t>(t) + 1];
      if (leader < 0 || g != group) {
        leader = t;
        group = g;
        // A run of one cannot equal any other record: it is not followed further.
        if (u < 0 || link[2 * static_cast<size_t>(u) + 1] != g) {
          t = u;
          leader = -1;
          continue;
        }
      }
      int w = recs[t].q[pos];
      if (next_head[w] < 0) next_vals[nv++] = w;
      next_link[2 * static_cast<size_t>(t)] = next_head[w];
      next_link[2 * static_cast<size_t>(t) + 1] = leader;
      next_head[w] = t;
      t = u;
    }
  }
  r->nvals[x] = nv;
}

int TRSACT_compact(ARY* db) {
  QUEUE* recs = ORX_recs(db);
  int T = db->used;
  int k = 0;
  for (int t = 0; t < T; t++) {
    if (recs[t].limit <= 0) continue;
    if (k != t) recs[k] = recs[t];
    k++;
  }
  return k;
}

void TRSACT_merge_same(ARY* db) {
  QUEUE* recs = ORX_recs(db);
  TRSACT_refine(recs, db->used, TRSACT_shrink_queue.limit, [recs](int e, int m, int) {
    recs[e].limit += recs[m].limit;
    recs[m].limit = 0;
  });
  db->used = TRSACT_compact(db);
}

namespace {

// Length buckets of TRSACT_sort_size: the shared work areas when every length fits their
// 2n + 2 entries, otherwise tables of its own sized for the longest record.
struct length_table {
  int* head_of;   // length -> last record seen of that length, or -1
  int* lengths;   // the distinct lengths, in order of first appearance
  bool owned;
};

length_table length_table_for(const QUEUE* recs, int T) {
  int n = ORX_nitems;
  int longest = 0;
  for (int t = 0; t < T; t++)
    if (recs[t].tail > longest) longest = recs[t].tail;
  if (longest <= 2 * n + 1) return {TRSACT_shrink_buf, TRSACT_shrink_queue.q, false};
  size_t entries = static_cast<size_t>(longest) + 1;
  size_t distinct = entries < static_cast<size_t>(T) ? entries : static_cast<size_t>(T);
  length_table lt = {static_cast<int*>(malloc(entries * sizeof(int))),
                     static_cast<int*>(malloc(distinct * sizeof(int))), true};
  if (!lt.head_of || !lt.lengths) MSG_memory_error("TRSACT_sort_size", "len");
  for (size_t i = 0; i < entries; i++) lt.head_of[i] = -1;
  return lt;
}

}  // namespace

void TRSACT_sort_size(ARY* db) {
  int T = db->used;
  QUEUE* recs = ORX_recs(db);
  size_t slots = T > 0 ? static_cast<size_t>(T) : 1;
  QUEUE* sorted = static_cast<QUEUE*>(malloc(slots * sizeof(QUEUE)));
  if (!sorted) MSG_memory_error("TRSACT_sort_size", "Qtmp");
  int* next = static_cast<int*>(malloc(slots * sizeof(int)));
  if (!next) MSG_memory_error("TRSACT_sort_size", "q");
  length_table lt = length_table_for(recs, T);
  int nlengths = 0;
  // Each length's bucket lists its records from the highest position to the lowest.
  for (int t = 0; t < T; t++) {
    int len = recs[t].tail;
    if (lt.head_of[len] < 0) lt.lengths[nlengths++] = len;
    next[t] = lt.head_of[len];
    lt.head_of[len] = t;
  }
  qsort(lt.lengths, static_cast<size_t>(nlengths), sizeof(int), cmp_int_asc);
  int out = 0;
  for (int i = nlengths - 1; i >= 0; i--) {
    int len = lt.lengths[i];
    for (int t = lt.head_of[len]; t >= 0; t = next[t]) sorted[out++] = recs[t];
    lt.head_of[len] = -1;
  }
  if (T > 0) memcpy(recs, sorted, static_cast<size_t>(T) * sizeof(QUEUE));
  if (lt.owned) {
    free(lt.head_of);
    free(lt.lengths);
  }
  free(sorted);
  free(next);
}

uint32_t* TRSACT_adjmat_block = nullptr;
size_t TRSACT_adjmat_block_len = 0;

void TRSACT_adjmat_free(BARRAY* BA, int T) {
  if (!BA) return;
  if (TRSACT_adjmat_block) {
    PAGES_unmap(TRSACT_adjmat_block, TRSACT_adjmat_block_len);
    TRSACT_adjmat_block = nullptr;
    TRSACT_adjmat_block_len = 0;
  } else {
    for (int t = 0; t < T; t++) free(BA[t].a);
  }
  free(BA);
}

BARRAY* TRSACT_sparse_adjmat(ARY* db) {
  int T = db->used;
  int n = ORX_nitems;
  QUEUE* recs = ORX_recs(db);
  size_t slots = T > 0 ? static_cast<size_t>(T) : 1;
  BARRAY* BA = static_cast<BARRAY*>(malloc(slots * sizeof(BARRAY)));
  if (!BA) MSG_memory_error("TRSACT_sparse_adjmat", "BA");
  if (TRSACT_par_bitmaps(db, BA)) return BA;
  // Short transactions are cheaper to probe by walking their lists than through n bits.
  int threshold = n / 300;
  for (int t = 0; t < T; t++) {
    if (recs[t].tail < threshold) {
      BA[t].a = nullptr;
      BA[t].nbits = 0;
      continue;
    }
    BARRAY_init(&BA[t], n);
    const int* items = recs[t].q;
    for (int j = 0; j < recs[t].tail; j++) BARRAY_set(&BA[t], items[j]);
  }
  return BA;
}
