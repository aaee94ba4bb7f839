// ARY growth: doubling, clamped so that no size wraps.
#include "containers/ary.h"

#include <climits>
#include <cstdlib>

#include "containers/msg.h"

// Takes no storage: the first growth calls realloc on a null h, which then acts as malloc.
void ARY_init(ARY* A, int elem_size) {
  A->h = nullptr;
  A->elem_size = elem_size;
  A->used = 0;
  A->cap = 0;
  A->aux = -1;
}

bool ARY_try_exp(ARY* A, int i) {
  if (i < 0) return true;
  if (i >= A->cap) {
    if (i == INT_MAX) return false;  // i + 1 elements cannot be counted in an int
    long long doubled = 2LL * A->cap;
    // With cap 4, i = 4 gives 8 and i = 20 gives 21; from cap 0, i = 0 gives 1.
    long long want = doubled > i + 1LL ? doubled : i + 1LL;
    if (want > INT_MAX) want = INT_MAX;
    void* grown = realloc(A->h, static_cast<size_t>(want) * static_cast<size_t>(A->elem_size));
    if (!grown) return false;
    // Assigned only after success, since a failed realloc leaves the old block allocated and h
    // must still own it.
    A->h = grown;
    A->cap = static_cast<int>(want);
  }
  if (i >= A->used) A->used = i + 1;
  return true;
}

void ARY_exp(ARY* A, int i) {
  if (!ARY_try_exp(A, i)) MSG_ary_memory_error();
}

void ARY_end(ARY* A) {
  free(A->h);
  A->h = nullptr;
  A->used = 0;
  A->cap = 0;
}
