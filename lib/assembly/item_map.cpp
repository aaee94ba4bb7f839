// Linear probing over a power-of-two table at most half full. The home slot comes from a full
// 32-bit mix of the number, so codes that share their low bits (steps of 1000, multiples of a
// power of two) still spread over the table; a seed drawn per table goes in first, so that no
// fixed file of numbers can be made to pile up on one slot run. Nothing that leaves the table
// depends on the slots (item_map_sorted sorts).
#include "assembly/item_map.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "assembly/alloc.h"

static size_t home_slot(int x, size_t cap, unsigned seed) {
  uint32_t h = static_cast<uint32_t>(x) ^ seed;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h & (cap - 1);
}

static int* new_pairs(size_t cap) {
  int* p = alloc_of<int>(2 * cap);
  if (p) {
    for (size_t s = 0; s < cap; s++) p[2 * s] = -1;
  }
  return p;
}

// A seed from the clock and the table's address, both different from run to run.
static unsigned draw_seed(const item_map& m) {
  timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t z = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32) ^
               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&m));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<unsigned>(z ^ (z >> 31));
}

// Stores (x, v) in a table of cap pairs that does not hold x; returns the value's place.
static int* place(int* pair, size_t cap, unsigned seed, int x, int v) {
  size_t s = home_slot(x, cap, seed);
  while (pair[2 * s] != -1) s = (s + 1) & (cap - 1);
  pair[2 * s] = x;
  pair[2 * s + 1] = v;
  return &pair[2 * s + 1];
}

// Rebuilds m with room for cap pairs, keeping the numbers not below bound and handing the
// others to below (none when below is nullptr, which goes with bound 0).
static bool rebuild(item_map& m, size_t cap, size_t bound, int* below) {
  int* fresh = new_pairs(cap);
  if (!fresh) return false;
  size_t kept = 0;
  for (size_t s = 0; s < m.cap; s++) {
    int x = m.pair[2 * s];
    if (x < 0) continue;
    if (static_cast<size_t>(x) < bound) {
      below[x] = m.pair[2 * s + 1];
    } else {
      place(fresh, cap, m.seed, x, m.pair[2 * s + 1]);
      kept++;
    }
  }
  free(m.pair);
  m.pair = fresh;
  m.cap = cap;
  m.used = kept;
  return true;
}

int* item_map_find(const item_map& m, int x) {
  if (m.cap == 0) return nullptr;
  size_t s = home_slot(x, m.cap, m.seed);
  for (;;) {
    int y = m.pair[2 * s];
    if (y == x) return &m.pair[2 * s + 1];
    if (y == -1) return nullptr;
    s = (s + 1) & (m.cap - 1);
  }
}

int* item_map_get(item_map& m, int x) {
  if (int* v = item_map_find(m, x)) return v;
  if (m.cap == 0) {
    m.pair = new_pairs(16);
    if (!m.pair) return nullptr;
    m.cap = 16;
    m.seed = draw_seed(m);
  } else if (m.used + 1 > m.cap / 2 && !rebuild(m, 2 * m.cap, 0, nullptr)) {
    return nullptr;
  }
  m.used++;
  return place(m.pair, m.cap, m.seed, x, 0);
}

bool item_map_split(item_map& m, size_t bound, int* below) {
  if (m.used == 0) return true;
  return rebuild(m, m.cap, bound, below);
}

static int cmp_number(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int* item_map_sorted(const item_map& m) {
  if (m.used == 0) return nullptr;
  int* out = alloc_of<int>(2 * m.used);
  if (!out) return nullptr;
  size_t n = 0;
  for (size_t s = 0; s < m.cap; s++) {
    if (m.pair[2 * s] < 0) continue;
    out[2 * n] = m.pair[2 * s];
    out[2 * n + 1] = m.pair[2 * s + 1];
    n++;
  }
  qsort(out, n, 2 * sizeof(int), cmp_number);
  return out;
}

void item_map_free(item_map& m) {
  free(m.pair);
  m.pair = nullptr;
  m.used = 0;
  m.cap = 0;
  m.seed = 0;
}
