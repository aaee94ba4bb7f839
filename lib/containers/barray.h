// BARRAY: a bit array. Bit b lives in word b / 32 under the mask 1 << (b % 32).
// A BARRAY of nbits bits has (nbits - 1) / 32 + 1 words.
#pragma once
#include <cstdint>

struct BARRAY {
  uint32_t* a;  // the words, owned by the record; none for a transaction without a bitmap
  int nbits;
};

// Stores nbits, allocates (nbits - 1) / 32 + 1 words and clears them all.
// Ends the process with status 1 when memory runs out.
void BARRAY_init(BARRAY* A, int nbits);

// Clears bits 0 to x and leaves the bits above x alone; x = -1 clears nothing.
void BARRAY_clear(BARRAY* A, int x);

inline void BARRAY_set(BARRAY* A, int b) { A->a[b >> 5] |= 1u << (b & 31); }
inline bool BARRAY_test(const BARRAY* A, int b) { return (A->a[b >> 5] & (1u << (b & 31))) != 0; }
inline void BARRAY_reset(BARRAY* A, int b) { A->a[b >> 5] &= ~(1u << (b & 31)); }

// Number of words of a BARRAY of nbits bits.
inline int BARRAY_words(int nbits) { return (nbits - 1) / 32 + 1; }
