// Closure probe on the base transactions and the pending list.
// Probe invariant: between probes every tail position ORX_Tmark[t] points at t's last item;
// within one probe positions only move towards the first item, because the scan takes the
// items of S in decreasing order.
#include <cassert>

#include "search/search.h"
#include "state.h"

// Whether base transaction t holds item c. Short transactions answer through their tail position,
// which only moves down; a transaction is logged in the moved list on its first move.
static inline bool base_holds(const QUEUE* base, int t, int c) {
  const BARRAY& bits = ORX_BA[t];
  if (bits.a) return BARRAY_test(&bits, c);
  int* p = ORX_Tmark[t];
  if (*p > c) {
    if (p == base[t].q + base[t].tail - 1) ORX_Tmark_moved.q[ORX_Tmark_moved.tail++] = t;
    // Every transaction probed holds f < bound <= c, so this walk stops inside the list.
    do p--; while (*p > c);
    ORX_Tmark[t] = p;
  }
  return *p == c;
}

// The shortest of four cheap choices: the representatives of the first and last entries and
// their ring successors. Only strictly fewer items replace the current choice.
static int choose_scan_transaction(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence) {
  int s = recs[occurrence->q[occurrence->tail - 1]].head;
  int cand = base[s].head;
  if (base[cand].tail < base[s].tail) s = cand;
  int first = recs[occurrence->q[0]].head;
  if (base[first].tail < base[s].tail) s = first;
  cand = base[first].head;
  if (base[cand].tail < base[s].tail) s = cand;
  return s;
}

// Whether every representative behind the occurrence holds c (first pass), and, when merged
// records are involved, every other member of each representative's ring (second pass).
static bool all_hold(const QUEUE* recs, const QUEUE* base, const QUEUE* occurrence, int c) {
  const int* list = occurrence->q;
  const int entries = occurrence->tail;
  for (int e = 0; e < entries; e++) {
    if (!base_holds(base, recs[list[e]].head, c)) return false;
  }
  // Total weight equal to the entry count: every record has weight 1 and stands for itself.
  if (entries == occurrence->limit) return true;
  for (int e = 0; e < entries; e++) {
    const int r = recs[list[e]].head;
    for (int m = base[r].head; m != r; m = base[m].head) {
      if (!base_holds(base, m, c)) return false;
    }
  }
  return true;
}

int ORX_closure_probe(ARY* database, QUEUE* occurrence, int bound) {
  assert(occurrence->tail > 0);
  const QUEUE* recs = ORX_recs(database);
  const QUEUE* base = ORX_recs(&ORX_db);
  const int s = choose_scan_transaction(recs, base, occurrence);
  ORX_Tmark_moved.tail = 0;
  int result = -1;
  const int* items = base[s].q;
  for (int pos = base[s].tail - 1; pos >= 0; pos--) {
    const int c = items[pos];
    if (c < bound) break;
    if (ORX_ary[c] < 0) continue;  // already in the itemset
    if (all_hold(recs, base, occurrence, c)) {
      result = c;
      break;
    }
  }
  for (int k = 0; k < ORX_Tmark_moved.tail; k++) {
    const int t = ORX_Tmark_moved.q[k];
    ORX_Tmark[t] = base[t].q + base[t].tail - 1;
  }
  return result;
}

void ORX_pending_trim(int base, int bound) {
  int* q = ORX_pending.q;
  int* value = q + ORX_nitems;
  int tail = ORX_pending.tail;
  while (tail > base && value[q[tail - 1]] <= bound) {
    tail--;
    value[q[tail]] = -1;
  }
  ORX_pending.tail = tail;
}

void ORX_pending_insert(int base, int value, int item) {
  if (value < 0) return;
  int* q = ORX_pending.q;
  int* pending_value = q + ORX_nitems;
  int i = ORX_pending.tail++;
  // Values do not increase towards the tail; an equal value goes nearer the tail.
  while (i > base && pending_value[q[i - 1]] < value) {
    q[i] = q[i - 1];
    i--;
  }
  q[i] = item;
  pending_value[item] = value;
}
