// The running thread's guide (see guide.h); none unless a search thread set one.
#include "search/guide.h"

#include <climits>

#include "search/search.h"

ORX_TLS ORX_GUIDE* ORX_guide = nullptr;

int ORX_guide_seed_pending(const ORX_GUIDE* g, int base) {
  const int d = g->depth;
  int smallest = INT_MAX;
  if (!g->seed_at || d < 1 || d > g->k) return smallest;
  for (int i = g->seed_at[d]; i < g->seed_at[d + 1]; i++) {
    const int value = g->seed[2 * i + 1];
    ORX_pending_insert(base, value, g->seed[2 * i]);
    if (value < smallest) smallest = value;
  }
  return smallest;
}
