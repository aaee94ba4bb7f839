// The status line of a long run: while the search runs, a background thread redraws one line on
// standard error a few times a second (elapsed time, solutions so far, their rate, the share of
// the first level done) and clears it at the end. The search only bumps per-thread counters.
//
// The line is on when ORX_PROGRESS is "1", or when standard error is a terminal and ORX_PROGRESS
// is not "0"; any other value counts as unset. When it is off, no thread is started, nothing is
// printed and the counters are never touched: every hook is one test of a per-thread pointer that
// stays none.
#pragma once
#include <atomic>

#include "miner/state.h"

// One search thread's counts, alone on its cache line: only its thread writes them, the line
// thread reads them.
struct alignas(64) PROG_COUNTS {
  std::atomic<long long> solutions;
  std::atomic<long long> done;  // weight of the first-level items whose loop iteration ended
};

// The calling thread's counts; none while the line is off (and in every thread of a process that
// never started it).
extern ORX_TLS PROG_COUNTS* PROG_counts;
// Per first-level item: its share of the work, the number of records holding it (0 below the
// first item the first level enters); set before the search starts, read only while it runs.
extern const long long* PROG_weight;

// Only the owning thread writes its counts, so a relaxed load and store is enough.
inline void PROG_count_solution() {
  PROG_COUNTS* c = PROG_counts;
  if (__builtin_expect(c != nullptr, 0)) c->solutions.store(c->solutions.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void PROG_first_item_done(int item) {
  PROG_COUNTS* c = PROG_counts;
  if (__builtin_expect(c != nullptr, 0)) c->done.store(c->done.load(std::memory_order_relaxed) + PROG_weight[item], std::memory_order_relaxed);
}

// Whether the line is wanted: ORX_PROGRESS and whether standard error is a terminal.
bool PROG_wanted();
// For the prepared database (the occurrence lists as start-up leaves them) and the thread count:
// when the line is wanted, gives the calling thread its counts, draws the first line at once and
// starts the line thread. A thread or counts that cannot be had leave the line off; the search runs as ever.
void PROG_start(int threads);
// Gives a search thread its own counts (nothing while the line is off).
void PROG_attach_thread();
// Stops the line thread and clears the line; nothing when the line is off. Idempotent.
void PROG_stop();
// Clears the line and keeps it from being drawn again, and waits for the line thread to end: for a
// failure that ends the process from any thread.
void PROG_abandon();
