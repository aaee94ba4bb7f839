// Bucket refinement over the shared merge work areas (TRSACT_shrink_buf, TRSACT_shrink_queue):
// finds, position by position and without sorting, the runs of records whose lists agree up to
// and including a stop value, and hands each run to a merge. Used by TRSACT_merge_same and by
// the search's merges of conditional databases.
// Invariants between positions: every record still followed sits in exactly one bucket of the
// current head table (keyed by its item at pos - 1), threaded through the current link table as
// (next, group); records of one run are consecutive in their bucket and share their group (the
// leader of their run one position earlier). Value lists hold each non-empty bucket's key once.
#pragma once
#include <cassert>
#include <cstddef>

#include "containers/ary.h"
#include "containers/queue.h"
#include "loading/trsact.h"

// The two generations of tables: index cur is the position being refined, cur ^ 1 the next.
struct TRSACT_REFINE {
  int* head[2];   // head tables, one entry per value 0 .. n; -1 for an empty bucket
  int* link[2];   // link tables, pair (next, group) at 2t, 2t + 1 for record t
  int* vals[2];   // value lists (storage of TRSACT_shrink_queue)
  int nvals[2];   // lengths of the value lists
  int cur;
};

// Lays the tables over the work areas for T records (T <= TRSACT_shrink_T0) and buckets every
// record by its first item into generation 1, all in group 0; cur becomes 1.
void TRSACT_refine_start(TRSACT_REFINE* r, const QUEUE* recs, int T);

// One position pos >= 1 of the refinement, except the stop bucket: empties every current bucket
// but stop's (resetting its head to -1) and carries each record that still has a partner in its
// run to the next generation, keyed by its item at pos. Records of the sentinel bucket (ended
// without meeting stop) are dropped. Reads a record's list only at position pos.
void TRSACT_refine_carry(TRSACT_REFINE* r, const QUEUE* recs, int pos, int stop);

// Runs the refinement over recs[0 .. T) with stop in the place of the sentinel (n for whole
// lists; an item that every record holds for lists that agree up to that item). In the stop
// bucket of position pos, whose records hold stop at pos - 1, calls merge(e, m, pos) for every
// further record m of a run whose first record is e, in walking order. merge does all the work
// (weights, logs); it may rewrite the lists of e and m at positions pos and beyond, which the
// refinement never reads again. Changes no record. Leaves head entries 0 .. 2n + 1 at -1.
template <class MERGE>
void TRSACT_refine(QUEUE* recs, int T, int stop, MERGE&& merge) {
  assert(stop >= 0 && stop <= TRSACT_shrink_queue.limit);
  if (T <= 0) return;
  TRSACT_REFINE r;
  TRSACT_refine_start(&r, recs, T);
  for (int pos = 1; r.nvals[r.cur] > 0; pos++) {
    TRSACT_refine_carry(&r, recs, pos, stop);
    int* head = r.head[r.cur];
    const int* link = r.link[r.cur];
    int t = head[stop];
    if (t >= 0) {
      head[stop] = -1;
      // Runs are consecutive records of equal group; the first of each run survives.
      int e = t;
      int group = link[2 * static_cast<size_t>(t) + 1];
      for (t = link[2 * static_cast<size_t>(t)]; t >= 0; t = link[2 * static_cast<size_t>(t)]) {
        int g = link[2 * static_cast<size_t>(t) + 1];
        if (g == group) {
          merge(e, t, pos);
        } else {
          e = t;
          group = g;
        }
      }
    }
    r.nvals[r.cur] = 0;
    r.cur ^= 1;
  }
}

// Compaction that ends every merge: moves the records of db (its first used slots) whose weight
// (limit) is positive to the front, whole and in order, and returns their number. Does not set
// used: a caller that writes into the freed slots (a merge log) keeps the old used until then.
int TRSACT_compact(ARY* db);
