// A table from item numbers to int values for the items that an array indexed by number would
// cover only at a cost out of all proportion to the data: open addressing with linear probing
// over pairs (number, value) in one block, so its memory follows the count of numbers stored.
// Invariant: cap is 0 or a power of two of at least 16, used <= cap / 2, a pair whose number is
// -1 is free, and every stored number lies on the probe path from its home slot with no free
// pair in between.
#pragma once
#include <cstddef>

struct item_map {
  int* pair;      // cap pairs: pair[2s] the number (-1 free), pair[2s + 1] its value
  size_t used;    // numbers stored
  size_t cap;     // pairs allocated
  unsigned seed;  // mixed into every home slot; drawn when the storage is first made
};

// The value of the number x >= 0, or nullptr when x is absent.
int* item_map_find(const item_map& m, int x);
// The value of x, stored with value 0 when absent; nullptr (message printed) when the table
// cannot grow. Valid until the next item_map_get or item_map_split.
int* item_map_get(item_map& m, int x);
// Moves every number below bound out of m, its value to below[number]; m keeps the others.
// False (message printed) when memory is exhausted; m is then unchanged.
bool item_map_split(item_map& m, size_t bound, int* below);
// A new array of 2 * used ints: the pairs (number, value) by increasing number. nullptr when m is
// empty or memory is exhausted (message printed then).
int* item_map_sorted(const item_map& m);
// Releases m's storage and empties it.
void item_map_free(item_map& m);
