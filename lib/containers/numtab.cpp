// NUMTAB: linear probing over a power-of-two table, at most half full, so a probe ends after a
// few pairs on average. The home slot comes from a full 32-bit mix of the number, so numbers
// that share their low bits (codes in steps of 1000, multiples of a power of two) still spread;
// a seed drawn per table goes in first, so that no fixed file of numbers can be made to pile up
// on one slot run. Nothing that leaves the table depends on the slots (NUMTAB_sorted sorts).
#include "containers/numtab.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"

namespace {

inline unsigned home_slot(int x, int cap, unsigned seed) {
  uint32_t h = static_cast<uint32_t>(x) ^ seed;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h & static_cast<unsigned>(cap - 1);
}

// A table of cap free pairs; cap is a power of two.
int* new_pairs(int cap) {
  int* p = static_cast<int*>(malloc(2 * static_cast<size_t>(cap) * sizeof(int)));
  if (!p) MSG_ary_memory_error();
  for (size_t s = 0; s < 2 * static_cast<size_t>(cap); s += 2) p[s] = -1;
  return p;
}

// A seed from the clock and the table's address, both different from run to run.
unsigned draw_seed(const NUMTAB* T) {
  timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t z = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32) ^
               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(T));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<unsigned>(z ^ (z >> 31));
}

// Stores (x, v) in pairs of cap slots where x is known to be absent; returns its value slot.
int* place(int* pair, int cap, unsigned seed, int x, int v) {
  unsigned s = home_slot(x, cap, seed);
  while (pair[2 * s] != -1) s = (s + 1) & static_cast<unsigned>(cap - 1);
  pair[2 * s] = x;
  pair[2 * s + 1] = v;
  return &pair[2 * s + 1];
}

// Rebuilds T with room for cap pairs, keeping the numbers not below bound and handing the
// others to below (when bound is 0 nothing is handed over). Returns the largest number handed
// over, or -1.
int rebuild(NUMTAB* T, int cap, int bound, int* below) {
  int* fresh = new_pairs(cap);
  int kept = 0, largest = -1;
  for (int s = 0; s < T->cap; s++) {
    int x = T->pair[2 * s];
    if (x < 0) continue;
    if (x < bound) {
      below[x] = T->pair[2 * s + 1];
      if (x > largest) largest = x;
    } else {
      place(fresh, cap, T->seed, x, T->pair[2 * s + 1]);
      kept++;
    }
  }
  free(T->pair);
  T->pair = fresh;
  T->cap = cap;
  T->used = kept;
  return largest;
}

int cmp_number(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

void NUMTAB_init(NUMTAB* T) {
  T->pair = nullptr;
  T->used = 0;
  T->cap = 0;
  T->seed = 0;
}

int* NUMTAB_find(const NUMTAB* T, int x) {
  if (T->cap == 0) return nullptr;
  unsigned s = home_slot(x, T->cap, T->seed);
  for (;;) {
    int y = T->pair[2 * s];
    if (y == x) return &T->pair[2 * s + 1];
    if (y == -1) return nullptr;
    s = (s + 1) & static_cast<unsigned>(T->cap - 1);
  }
}

int* NUMTAB_get(NUMTAB* T, int x) {
  if (int* v = NUMTAB_find(T, x)) return v;
  if (T->cap == 0) {
    T->pair = new_pairs(16);
    T->cap = 16;
    T->seed = draw_seed(T);
  } else if (T->used + 1 > T->cap / 2) {
    // At most 2^30 pairs: the number of distinct ints below 2^31 never needs more room.
    if (T->cap >= (1 << 30)) MSG_ary_memory_error();
    rebuild(T, 2 * T->cap, 0, nullptr);
  }
  T->used++;
  return place(T->pair, T->cap, T->seed, x, 0);
}

int NUMTAB_split(NUMTAB* T, int bound, int* below) {
  if (T->used == 0) return -1;
  return rebuild(T, T->cap, bound, below);
}

int* NUMTAB_sorted(const NUMTAB* T) {
  if (T->used == 0) return nullptr;
  int* out = static_cast<int*>(malloc(2 * static_cast<size_t>(T->used) * sizeof(int)));
  if (!out) MSG_ary_memory_error();
  size_t n = 0;
  for (int s = 0; s < T->cap; s++) {
    if (T->pair[2 * s] < 0) continue;
    out[2 * n] = T->pair[2 * s];
    out[2 * n + 1] = T->pair[2 * s + 1];
    n++;
  }
  // Numbers are distinct, so the order of the pairs is fully determined by the sort.
  qsort(out, n, 2 * sizeof(int), cmp_number);
  return out;
}

void NUMTAB_end(NUMTAB* T) {
  free(T->pair);
  NUMTAB_init(T);
}
