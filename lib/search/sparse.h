// Per-thread maps indexed by base transaction that hold entries only for the transactions a
// thread's levels touch, for the search threads: an array with an entry for every transaction
// would cost each thread memory in proportion to the whole database, all of it touched over a
// long run. Both are open-addressing tables with linear probing, keyed by transaction number,
// which double when half full and never shrink: their size follows the largest number of
// entries the thread's levels had at one time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "containers/msg.h"

inline size_t ORX_sparse_hash(int t, size_t mask) {
  return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(t)) * 0x9E3779B97F4A7C15ull) >> 32) &
         mask;
}

// Tail positions of the transactions one probe has moved: an entry is live while its stamp is
// the current one, so that starting the next probe (a new stamp) drops every entry at once. A
// transaction without a live entry sits on its last item, the probe invariant.
struct ORX_POS_SLOT {
  uint32_t stamp;  // live when equal to the map's stamp
  int key;
  int* pos;
};
struct ORX_POS_MAP {
  ORX_POS_SLOT* slots = nullptr;
  size_t mask = 0;    // slots - 1, a power of 2 minus 1
  size_t count = 0;   // live entries
  uint32_t stamp = 1;
};

// The slot of t: its live entry, or the free slot where it would go.
inline size_t ORX_pos_find(const ORX_POS_MAP& m, int t) {
  size_t h = ORX_sparse_hash(t, m.mask);
  while (m.slots[h].stamp == m.stamp && m.slots[h].key != t) h = (h + 1) & m.mask;
  return h;
}
inline bool ORX_pos_live(const ORX_POS_MAP& m, size_t h) { return m.slots[h].stamp == m.stamp; }

// Doubles the table, placing every live entry again; ends the process with the memory message
// when the memory cannot be had.
inline void ORX_pos_grow(ORX_POS_MAP& m) {
  const size_t cap = 2 * (m.mask + 1);
  ORX_POS_SLOT* slots = static_cast<ORX_POS_SLOT*>(calloc(cap, sizeof(ORX_POS_SLOT)));
  if (!slots) MSG_memory_error("ORX_closure_probe", "positions");
  ORX_POS_MAP bigger;
  bigger.slots = slots;
  bigger.mask = cap - 1;
  bigger.stamp = 1;
  for (size_t i = 0; i <= m.mask; i++) {
    if (m.slots[i].stamp != m.stamp) continue;
    const size_t h = ORX_pos_find(bigger, m.slots[i].key);
    slots[h] = {1, m.slots[i].key, m.slots[i].pos};
  }
  bigger.count = m.count;
  free(m.slots);
  m = bigger;
}

// Sets t's position at its slot h (from ORX_pos_find).
inline void ORX_pos_put(ORX_POS_MAP& m, size_t h, int t, int* pos) {
  ORX_POS_SLOT& s = m.slots[h];
  if (s.stamp != m.stamp) {
    s.stamp = m.stamp;
    s.key = t;
    m.count++;
  }
  s.pos = pos;
  if (2 * m.count > m.mask + 1) ORX_pos_grow(m);
}

// Drops every entry: the next probe starts with each transaction on its last item.
inline void ORX_pos_clear(ORX_POS_MAP& m) {
  m.count = 0;
  if (++m.stamp == 0) {
    // Once in 2^32 probes the stamps come round: every slot is cleared instead.
    for (size_t i = 0; i <= m.mask; i++) m.slots[i].stamp = 0;
    m.stamp = 1;
  }
}

// Ring successors that differ from the transaction itself (every ring is single unless a running
// level's merge joined it): the entries of the rings the thread's running levels have joined,
// removed as their levels part them again.
struct ORX_LINK_SLOT {
  int key;  // -1 for a free slot
  int next;
};
struct ORX_LINK_MAP {
  ORX_LINK_SLOT* slots = nullptr;
  size_t mask = 0;
  size_t count = 0;
};

inline int ORX_link_get(const ORX_LINK_MAP& m, int t) {
  for (size_t h = ORX_sparse_hash(t, m.mask);; h = (h + 1) & m.mask) {
    const ORX_LINK_SLOT& s = m.slots[h];
    if (s.key == t) return s.next;
    if (s.key < 0) return t;
  }
}

// A table of cap slots (a power of 2), all free; none without memory.
inline ORX_LINK_SLOT* ORX_link_slots(size_t cap) {
  ORX_LINK_SLOT* slots = static_cast<ORX_LINK_SLOT*>(malloc(cap * sizeof(ORX_LINK_SLOT)));
  if (slots) {
    for (size_t i = 0; i < cap; i++) slots[i] = {-1, 0};
  }
  return slots;
}

inline void ORX_link_grow(ORX_LINK_MAP& m) {
  const size_t cap = 2 * (m.mask + 1);
  ORX_LINK_SLOT* slots = ORX_link_slots(cap);
  if (!slots) MSG_memory_error("ORX_shrink", "links");
  for (size_t i = 0; i <= m.mask; i++) {
    if (m.slots[i].key < 0) continue;
    size_t h = ORX_sparse_hash(m.slots[i].key, cap - 1);
    while (slots[h].key >= 0) h = (h + 1) & (cap - 1);
    slots[h] = m.slots[i];
  }
  free(m.slots);
  m.slots = slots;
  m.mask = cap - 1;
}

// Sets t's successor to next; a successor equal to t itself is kept as no entry.
inline void ORX_link_set(ORX_LINK_MAP& m, int t, int next) {
  size_t h = ORX_sparse_hash(t, m.mask);
  while (m.slots[h].key >= 0 && m.slots[h].key != t) h = (h + 1) & m.mask;
  if (next != t) {
    if (m.slots[h].key < 0) {
      m.slots[h].key = t;
      m.count++;
    }
    m.slots[h].next = next;
    if (2 * m.count > m.mask + 1) ORX_link_grow(m);
    return;
  }
  if (m.slots[h].key < 0) return;
  // Removal with the backward shift of linear probing: every entry after the freed slot, up to
  // the next free one, moves back into it when its own home does not lie between the two, so
  // that each entry stays reachable from its home without a free slot on the way.
  m.count--;
  size_t hole = h;
  for (size_t j = (h + 1) & m.mask; m.slots[j].key >= 0; j = (j + 1) & m.mask) {
    const size_t home = ORX_sparse_hash(m.slots[j].key, m.mask);
    // Whether home lies cyclically in (hole, j]: then the entry stays where it is.
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    m.slots[hole] = m.slots[j];
    hole = j;
  }
  m.slots[hole].key = -1;
}
