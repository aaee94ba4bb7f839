// NUMTAB: a table from numbers to int values for numbers too large or too scattered to index an
// array by: open addressing with linear probing over pairs (number, value) in one block.
// Invariant: cap is 0 or a power of two of at least 16, used <= cap / 2, a pair whose number is
// -1 is free, and every stored number lies on the probe path from its home slot without a free
// pair in between. Memory is proportional to the numbers stored, whatever their size.
#pragma once

struct NUMTAB {
  int* pair;      // cap pairs: pair[2s] the number (-1 free), pair[2s + 1] its value
  int used;       // numbers stored
  int cap;        // pairs allocated
  unsigned seed;  // mixed into every home slot; drawn when the storage is first made
};

// Makes T empty (no storage).
void NUMTAB_init(NUMTAB* T);
// The value of the number x (0 <= x < 2147483647), stored with value 0 when it is absent. The
// pointer is valid until the next NUMTAB_get or NUMTAB_split. When the table cannot grow,
// prints "memory error, ARY_exp: A->h\n" and ends with status 1, as a counting array would.
int* NUMTAB_get(NUMTAB* T, int x);
// The value of the number x, or nullptr when x is absent.
int* NUMTAB_find(const NUMTAB* T, int x);
// Moves every number below bound out of T: its value goes to below[number]. T keeps the others.
// Returns the largest number moved, or -1 when none was.
int NUMTAB_split(NUMTAB* T, int bound, int* below);
// Returns a new array of 2 * used ints: the pairs (number, value) by increasing number, or
// nullptr when T is empty. Ends with the memory message above when it cannot be allocated.
int* NUMTAB_sorted(const NUMTAB* T);
// Releases T's storage; T is empty afterwards.
void NUMTAB_end(NUMTAB* T);
