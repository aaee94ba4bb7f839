// The two merges of conditional databases, both on the shared bucket refinement:
//   ORX_shrink            identical records; joins the merge rings of their representatives in
//                         ORX_db and logs every exchange for the level's undo (small search);
//   ORX_shrink_intersect  records equal up to and including the level's item; the survivor keeps
//                         only the upper items every merged record holds (large search).
#include <cstdlib>

#include "containers/msg.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/refine.h"
#include "loading/trsact.h"

void ORX_shrink(ARY* db) {
  const int T = db->used;
  QUEUE* recs = ORX_recs(db);
  QUEUE* base = ORX_recs(&ORX_db);
  QUEUE* log = static_cast<QUEUE*>(malloc(sizeof(QUEUE) * (T > 0 ? static_cast<size_t>(T) : 1)));
  if (!log) MSG_memory_error("ORX_shrink", "Qtmp");
  int i = T;  // the log fills from the end: the last merge ends up first
  TRSACT_refine(recs, T, TRSACT_shrink_queue.limit, [&](int e, int m, int) {
    recs[e].limit += recs[m].limit;
    recs[m].limit = 0;
    const int a = recs[m].head, b = recs[e].head;
    i--;
    log[i].head = a;
    log[i].limit = b;
    // Exchanging the two ring links joins the two rings into one.
    ORX_ring_exchange(base, a, b);
    // The representative is the member with the fewest items: the probe scans it.
    if (base[a].tail < base[b].tail) recs[e].head = a;
  });
  const int k = TRSACT_compact(db);
  for (int j = i; j < T; j++) {
    recs[j].head = log[j].head;
    recs[j].limit = log[j].limit;
  }
  free(log);
  db->used = k;
}

// Replaces e's items from position pos on by those that m's list also holds (copy by copy:
// both lists are ascending, so one forward walk of each suffices), then re-ends e's list.
static void intersect_upper(QUEUE* e, const QUEUE* m, int pos, int sentinel) {
  int* qe = e->q;
  const int* qm = m->q + pos;
  int w = pos;
  for (int pe = pos; qe[pe] != sentinel; pe++) {
    const int v = qe[pe];
    while (*qm < v) qm++;  // m's sentinel stops this walk
    if (*qm == v) {
      qe[w++] = v;
      qm++;
    }
  }
  qe[w] = sentinel;
  e->tail = w;
}

void ORX_shrink_intersect(ARY* db, int item) {
  const int T = db->used;
  QUEUE* recs = ORX_recs(db);
  const int sentinel = ORX_nitems;
  TRSACT_refine(recs, T, item, [&](int e, int m, int pos) {
    recs[e].limit += recs[m].limit;
    recs[m].limit = 0;
    intersect_upper(&recs[e], &recs[m], pos, sentinel);
  });
  db->used = TRSACT_compact(db);
}
