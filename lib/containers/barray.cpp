// BARRAY construction and range clearing.
#include "containers/barray.h"

#include <cstdlib>

#include "containers/msg.h"

void BARRAY_init(BARRAY* A, int nbits) {
  A->nbits = nbits;
  int words = BARRAY_words(nbits);
  A->a = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * static_cast<size_t>(words)));
  if (!A->a) MSG_memory_error("BARRAY_init", "A->a");
  A->a[words - 1] = 0;
  BARRAY_clear(A, nbits - 1);
}

void BARRAY_clear(BARRAY* A, int x) {
  if (x < 0) return;
  int w = x / 32;
  if (w == 0) {
    for (int b = 0; b <= x; b++) BARRAY_reset(A, b);
    return;
  }
  for (int i = 0; i < w; i++) A->a[i] = 0;
  int k = x % 32;
  // bits above position k: all ones shifted left by k + 1 (none left for k = 31)
  uint32_t above = k == 31 ? 0u : (~0u << (k + 1));
  A->a[w] &= above;
}
