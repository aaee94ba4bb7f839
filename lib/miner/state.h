// The miner's program-wide state. Created by ORX_init (orx.cpp), read and written by the loader,
// the searches and the output writer, released by ORX_end.
// Invariants while a search runs (n = ORX_nitems):
//   - every transaction's item list is ascending and ends with the sentinel n;
//   - ORX_occ.used == n and never grows after start-up;
//   - ORX_pending.q[n + x] is -1 exactly while x is not on the pending list;
//   - ORX_ary[x] is -1 exactly while x belongs to the current itemset (small search).
#pragma once
#include "containers/ary.h"
#include "containers/barray.h"
#include "containers/queue.h"

// Per-thread storage: what the search changes lives once per search thread. The main thread's
// copy is the one start-up prepares and the one-thread run uses; every further search thread
// builds its own from it (see threads/). POD types only, so access needs no wrapper call.
#define ORX_TLS __thread

extern int ORX_flags;     // bit 0: a solution file name was given
extern int ORX_ntype;     // data type; 1 marks graph data
extern int ORX_min_sup;   // minimum support, after the swap rule
extern int ORX_min_size;  // minimum itemset size, after the swap rule

extern ORX_TLS ARY ORX_db;  // transaction records (per thread: the ring links); aux holds n
extern int ORX_nitems;    // n: number of frequent items, also the list sentinel
extern int* ORX_perm;     // item index -> the item's number in the data file
extern int* ORX_ibuf;     // start of the one block holding all item lists of ORX_db

extern ORX_TLS ARY ORX_occ;       // n occurrence-list records (QUEUE layout)
extern ORX_TLS QUEUE ORX_itemset; // the current itemset, in order of addition; head stays 0
extern ORX_TLS QUEUE ORX_cand;    // stack of candidate segments, one per active level
extern ORX_TLS QUEUE ORX_pending; // pending items q[0..tail), pending value of item x at q[n + x]

extern ORX_TLS int* ORX_ary;      // per item: -1 while in the current itemset, else 0
extern ORX_TLS long long* ORX_sc; // solutions counted by itemset size, n + 1 entries
extern ORX_TLS int ORX_maxsize;   // largest itemset size reached
extern ORX_TLS int ORX_cur_sup;   // support of the current itemset
extern long long ORX_total;  // number of solutions, computed by ORX_report_total

extern BARRAY* ORX_BA;          // per base transaction: bitmap or none (small search only)
extern ORX_TLS int** ORX_Tmark;         // per base transaction: tail position (small search only)
extern ORX_TLS QUEUE ORX_Tmark_moved;   // transactions whose tail position the current probe moved

extern const char* ORX_data_path;      // data file name, for messages
extern const char* ORX_solution_path;  // solution file name or none

// Typed views of the two record arrays.
inline QUEUE* ORX_recs(const ARY* db) { return static_cast<QUEUE*>(db->h); }
inline QUEUE* ORX_occ_rec(int item) { return static_cast<QUEUE*>(ORX_occ.h) + item; }

// Calls visit(record) for every record of recs listed in occ_list, in list order. The listed
// records lie scattered over a large database, so the walk asks early for the record 16 entries
// ahead and for the item list 8 entries ahead (its record was asked for 8 entries before): their
// cache misses overlap instead of coming one after another. The list is read once, before the
// first visit, so visits may store into records freely.
template <class VISIT>
inline void ORX_for_listed(const QUEUE* recs, const QUEUE* occ_list, VISIT&& visit) {
  const int* list = occ_list->q;
  const int end = occ_list->tail;
  for (int e = 0; e < end; e++) {
    if (e + 16 < end) __builtin_prefetch(&recs[list[e + 16]]);
    if (e + 8 < end) __builtin_prefetch(recs[list[e + 8]].q);
    visit(recs[list[e]]);
  }
}
