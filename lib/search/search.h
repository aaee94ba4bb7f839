// The closed-itemset search: occurrence lists and counting, the merges of conditional databases,
// the closure probe and pending list, and the two depth-first variants (small thresholds below
// 50, large thresholds from 50 on). All routines work on the program-wide state of state.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "containers/ary.h"
#include "containers/queue.h"
#include "output/output.h"
#include "progress/progress.h"
#include "search/poll.h"
#include "search/sparse.h"
#include "miner/state.h"

// Scratch bit set over the items (bit i of word i / 64 for item i), all clear between uses:
// item-scan counting marks the items it meets in it, and the candidate sort of the small search
// marks its segment. ORX_run_small creates and releases it; while it is none (the large search,
// a level run on its own), both use their plain forms.
extern ORX_TLS uint64_t* ORX_item_bits;
// The ring successor of every base transaction while the small search runs, which creates and
// releases it; the records' head fields then stay as loaded, so that the records are only read
// and threads share them. None otherwise: the rings then live in the records' head fields.
extern ORX_TLS int* ORX_ring_next;
// The same links for a search thread other than the main one, kept only for the transactions
// whose ring a running level has joined (see sparse.h); none otherwise. Set exactly while the
// thread's ORX_ring_next is none during a small search.
extern ORX_TLS ORX_LINK_MAP* ORX_ring_map;
// Exchanges the ring successors of base transactions a and b (joining two rings, or parting
// what such an exchange joined), wherever the rings live.
inline void ORX_ring_exchange(QUEUE* base, int a, int b) {
  int* const links = ORX_ring_next;
  if (!links && ORX_ring_map) {
    ORX_LINK_MAP& m = *ORX_ring_map;
    const int na = ORX_link_get(m, a);
    const int nb = ORX_link_get(m, b);
    ORX_link_set(m, a, nb);
    ORX_link_set(m, b, na);
    return;
  }
  int* const x = links ? links + a : &base[a].head;
  int* const y = links ? links + b : &base[b].head;
  const int tmp = *x;
  *x = *y;
  *y = tmp;
}
// The ring successor of base transaction t.
inline int ORX_ring_succ(const QUEUE* base, int t) {
  if (ORX_ring_next) return ORX_ring_next[t];
  return ORX_ring_map ? ORX_link_get(*ORX_ring_map, t) : base[t].head;
}

// Appends every record position t of db to the occurrence lists of its items up to last_item.
void ORX_fill_occ(ARY* occ, int last_item, ARY* db);

// Room for the lists of the small search's levels below the first, one region per active level
// on a stack: a level takes room for its candidates' lists as it builds its database and gives
// it back as it ends. Only the innermost level fills lists, and it empties every list of its
// candidates before it ends, so the region of a level that has ended holds nothing live. The
// lists of the levels that run at a time then lie close together, where a place of its own for
// every item's list would spread them over room for all the database's occurrences.
// A level's region lies in one block; blocks come as needed, each at least twice the one
// before, and stay for reuse until ORX_occ_stack_end. Per thread.
constexpr int ORX_OCC_STACK_BLOCKS = 40;
constexpr size_t ORX_OCC_STACK_FIRST = size_t{1} << 14;  // ints of the first block
struct ORX_OCC_STACK {
  int* block[ORX_OCC_STACK_BLOCKS];
  size_t cap[ORX_OCC_STACK_BLOCKS];  // ints of each block
  int cur;                           // the block the top lies in, -1 before any
  size_t top;                        // ints of block cur taken
};
extern ORX_TLS ORX_OCC_STACK ORX_occ_stack;
struct ORX_OCC_MARK {
  int cur;
  size_t top;
};
inline ORX_OCC_MARK ORX_occ_stack_mark() { return {ORX_occ_stack.cur, ORX_occ_stack.top}; }
// Gives back everything taken since mark was made.
inline void ORX_occ_stack_release(ORX_OCC_MARK mark) {
  ORX_occ_stack.cur = mark.cur;
  ORX_occ_stack.top = mark.top;
}
// Room for ints entries on top of the stack (its first block at least first ints); none when
// the memory cannot be had, nothing taken.
int* ORX_occ_stack_take(size_t ints, size_t first);
// Points the lists of the k items at room on top of the stack, each with room for as many
// entries as its count (ORX_occ[i].limit); false, nothing taken, when the memory cannot be had.
bool ORX_occ_stack_give(const int* items, int k);
// ORX_take_closure, which also gives every candidate it keeps room on the stack as
// ORX_occ_stack_give does (in the same pass where the current block holds them, through
// ORX_occ_stack_give otherwise); ends the process with the memory message when the memory
// cannot be had.
int ORX_take_closure_lists(QUEUE* itemset, QUEUE* cand);
// Frees every block.
void ORX_occ_stack_end();
// Adds the weights of the records listed in occ_list to the counts (occ[i].limit) of their items
// up to last_item and appends the items met to the candidate segment of cand. Returns the number
// of (record, item) pairs counted.
int ORX_count_freq(QUEUE* occ_list, int last_item, ARY* db, QUEUE* cand);
// The counting of ORX_count_freq alone: adds the weights and returns the pairs counted, and
// appends nothing to any segment.
int ORX_count_weights(QUEUE* occ_list, int last_item, ARY* db);
// The segment that first-sight counting would have appended, for counts already made: each item
// up to last_item of the listed records once, in the order met. bits is a clear bit set over
// the items (see ORX_item_bits); it is left clear.
void ORX_list_first_sight(QUEUE* occ_list, int last_item, ARY* db, QUEUE* cand, uint64_t* bits);
// Sifts the candidate segment: infrequent items leave, items with count >= ORX_cur_sup move to
// itemset (the closure), the rest stay with their counts. Returns the largest moved item or -1.
int ORX_take_closure(QUEUE* itemset, QUEUE* cand);
// Keeps only the candidates below item, saving their counts in head; clears every count.
void ORX_keep_lower(QUEUE* cand, int item);

// Merges records with identical item lists, joining merge rings in ORX_db and logging each
// exchange in the record slots beyond the new used.
void ORX_shrink(ARY* db);
// Merges records whose lists agree up to and including item, intersecting their upper parts.
void ORX_shrink_intersect(ARY* db, int item);

// Reach of each weight over the frequencies of ORX_db (see probe.cpp): built from the counts of
// ORX_occ before the small search's first level, read by the probe, released after the search.
// While it is none (a probe or level run on its own) the probe scans whole transactions.
extern int* ORX_item_reach;  // shared by every search thread, read only
extern int ORX_item_reach_top;
void ORX_item_reach_init();
void ORX_item_reach_end();

// Common items of pairs of base transactions that the probe has met (see probe.cpp): created
// before the small search's first level and released after it; the probe fills it as it goes.
// While it is none the probe scans its scan transaction's own items.
// One slot holds all a lookup reads, so a hit costs one cache line of the table.
struct PAIR_SLOT {
  uint64_t key;    // the pair's key, 0 for a free slot
  uint32_t start;  // where its common items start in pool (the pool stays below 2^32 ints)
  int len;         // their number
};
struct PAIR_CACHE {
  PAIR_SLOT* slots;
  size_t cap;       // slots, a power of 2
  size_t used;      // slots taken
  int* pool;        // the common items of all kept pairs, one run per pair
  size_t pool_used;
  size_t pool_cap;
};
extern ORX_TLS PAIR_CACHE ORX_pair_cache;  // per thread
void ORX_pair_cache_init();
// The cache the search threads share instead, which the main thread makes before they search
// and releases after them (false, nothing kept, without memory: the threads then scan), and
// the release of a thread's own scratch for it.
bool ORX_pair_shared_init();
void ORX_pair_shared_end();
void ORX_pair_scratch_end();
void ORX_pair_cache_end();

// Largest item c >= bound outside the itemset that every base transaction behind occurrence
// holds, or -1. Leaves every tail position on its transaction's last item.
int ORX_closure_probe(ARY* database, QUEUE* occurrence, int bound);
// The pending list: one segment per active level, q[base .. tail) for the innermost, kept as a
// binary heap on the values with the smallest at q[base] (see probe.cpp).
// Removes the pending entries above base whose value is at most bound.
void ORX_pending_trim(int base, int bound);
// The same, with the common case (nothing to remove) decided inline: the candidate loops call it
// once per candidate, and most calls remove nothing.
inline void ORX_pending_trim_fast(int base, int bound, int n) {
  const int tail = ORX_pending.tail;
  if (tail > base && ORX_pending.q[n + ORX_pending.q[base]] <= bound) ORX_pending_trim(base, bound);
}
// Adds item with value (nothing for a value below 0) to the segment above base.
void ORX_pending_insert(int base, int value, int item);

// Counts the current itemset (ORX_itemset, support ORX_cur_sup) by its size and writes it when it
// passes the solution test; raises ORX_maxsize to size in any case. Shared by both searches.
inline void ORX_record_solution(int size) {
  if (size > ORX_maxsize) ORX_maxsize = size;
  if (size >= ORX_min_size && (size <= ORX_cur_sup || ORX_ntype != 1)) {
    ORX_sc[size]++;
    PROG_count_solution();
    if (ORX_flags & 1) ORX_output_itemset(size);
  }
}

// A level's conditional database: its record array and the one item buffer its records share
// (q of record slot 0, once built). Given back as the level ends, and also when a failure or a
// stop unwinds through the level under a library call.
struct ORX_LEVEL_DB {
  ARY db;
  int* items = nullptr;
  ORX_LEVEL_DB() { ARY_init(&db, static_cast<int>(sizeof(QUEUE))); }
  ~ORX_LEVEL_DB() {
    free(items);
    ARY_end(&db);
  }
  ORX_LEVEL_DB(const ORX_LEVEL_DB&) = delete;
  ORX_LEVEL_DB& operator=(const ORX_LEVEL_DB&) = delete;
};

void ORX_run_small();
int ORX_iter_small(ARY* database, int x);
// Levels of the small search whose records number at most this (and at least 1) run with their
// subtree on bit masks (see bits.cpp) when no guide restricts the walk; 0 leaves every level to
// the list search. At most 64. Program-wide, read only while a search runs; tests change it.
extern int ORX_bits_records;
// The candidate loop of ORX_iter_small's level x over 1 to 64 records (ORX_occ_rec(x)->tail)
// and its whole subtree, on bit masks, once the level is counted and reported: the candidates
// in the segment in decreasing order with their counts, the closure items marked, top the
// itemset's size before x and base the start of the level's pending segment. The same
// solutions in the same order; leaves the segment, its counts and lists and the pending segment
// empty. Needs the probe state of ORX_small_begin.
void ORX_bits_explore(ARY* database, int x, int top, int base);
// Frees the thread's scratch of ORX_iter_bits.
void ORX_bits_end();
void ORX_run_large();
// The pieces of the two runs, for threads that share one search (see threads/):
// ORX_small_begin creates the main thread's probe state with the shared bitmaps and reach,
// ORX_small_end releases a thread's (the shared parts with main_thread); ORX_large_begin moves the prepared frequencies into the
// saved-frequency fields; the first levels walk the whole tree, or the running thread's guided
// piece of it.
void ORX_small_begin();
// The two parts of ORX_small_begin: the state the search threads share (bitmaps and reach), and
// the main thread's own, made only when the main thread searches, after the shared part.
void ORX_small_begin_shared();
void ORX_small_begin_main();
void ORX_small_end(bool main_thread);
// The probe state of a search thread other than the main one (the bitmaps are shared); false,
// with nothing left allocated, when memory runs out. Its tail positions and ring links are kept
// only for the transactions its probes and merges touch (see sparse.h), so that its state
// follows its own work rather than the size of the database.
// The thread reads the pair cache that the threads share.
bool ORX_small_begin_thread();
// The tail positions of such a thread: the table's first slots (false without memory), and
// its release.
bool ORX_pos_map_try_init();
void ORX_pos_map_end();
void ORX_small_first_level();
void ORX_large_begin();
void ORX_large_first_level();
int ORX_iter_large(ARY* database, int x, int p);
// Runs the loop run that r hands over (see ORX_WALK) as the loop at the guide's depth g->k, as
// the serial run does, and leaves the thread's state clear.
struct ORX_RUN;
void ORX_large_run(const ORX_RUN* r);

// Checks the state a finished search must leave: empty itemset and candidate stack, empty pending
// list with every value -1, every ring single, every occurrence list empty with count 0.
// Returns nullptr when all hold, otherwise a description of the first that does not.
const char* ORX_check_after_search();
