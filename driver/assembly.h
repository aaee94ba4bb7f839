// Biclique assembly: turns each closed itemset X of the solution file into the biclique (X, Y),
// Y being the rows that hold every item of X, and writes those that pass the thresholds.
// Invariant between two calls of partner_set: every entry of `hits` is 0, and for j < nlevels,
// levels[j].buf holds exactly the rows that hold levels[0].item to levels[j].item.
#pragma once
#include <cstddef>
#include <cstdint>

// One level of the prefix cache: the rows holding the items of X at positions 0 to this one.
struct level {
  int item;    // the item of X at this position
  int len;     // entries in buf
  int* buf;    // the rows, in the order of the list of X's first item
  size_t cap;  // room of buf; only grows, so storage is reused from solution to solution
};

extern level* levels;      // the cache, as deep as the longest solution so far
extern int nlevels;        // levels valid for the previous solution
extern int* hits;          // one counter per data line, 0 between solutions
extern int64_t nbicliques; // bicliques written by the last write_bicliques

// Creates `hits` with one zero counter per data line (nlines); false when memory is exhausted.
bool alloc_hits();
void free_hits();
// Releases the prefix cache and empties it (nlevels 0).
void release_levels();

// X holds the indices into lists (list_slot) of n >= 1 items, each of which has a list; for dense
// item numbers an item is its own index.
// Fills Y with the partner set of the n >= 1 items of X, each of which has a list, and returns its
// size m; prints the inconsistent-support message when m differs from the stated support s.
// Returns -1 when the cache cannot grow (message printed). Y needs room for max_list_len rows.
int partner_set(const int* X, int n, int s, int* Y);

// For a square biclique (|X| = |Y| = n >= 1): true when it is to be dropped, that is when no item
// of X is smaller than Y[0]. Prints the self-loop message for each item equal to Y[0] met first.
bool is_mirror(const int* X, const int* Y, int n);

// Reads every solution of solution_filename, writes the bicliques that pass to output_filename,
// prints the count line and sets nbicliques. A file that cannot be opened prints its message
// and returns true with nbicliques 0 and no count line. False (message printed, no count line)
// when the output cannot be written, is the solution file itself, or memory is exhausted.
bool write_bicliques(const char* solution_filename, int data_type, int sup_bound, int size_bound,
                     const char* output_filename);
