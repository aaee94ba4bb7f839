// Threads for the miner: the thread count, and one search shared by several threads whose output
// is byte for byte the one-thread run's.
#pragma once
#include <cstddef>

// Largest thread count taken from ORX_THREADS; a larger number is clamped to it.
constexpr int PAR_THREADS_MAX = 1024;

// Reads ORX_THREADS (a positive decimal number) or, when it is unset, counts the CPUs this
// process may run on. A value that is not a positive number ends the process with
// "ORX_init:ORX_THREADS is not a positive number VALUE\n" and status 1.
void PAR_init_threads();
// The thread count settled by PAR_init_threads (1 before it is called).
int PAR_thread_count();
// Sets the thread count directly (1 .. PAR_THREADS_MAX), for tests and fuzzers in one process.
void PAR_set_thread_count(int threads);
// The thread count PAR_init_threads settles without ORX_THREADS: the CPUs of the affinity mask
// (at most PAR_THREADS_MAX).
int PAR_affinity_threads();

// Ending a shared search early, for a library call (its stop, its visitor's end, a failure).
// PAR_stop_search makes every search thread stop at its next poll (it throws ORX_STOPPED there),
// give back its state and end; lock-free, from any thread, also from inside the output's writes.
// A search thread that fails under MSG_set_throwing stops the others the same way. Once the
// threads have ended, PAR_run_search gives back what the run held and throws on the calling
// thread: the first thread's MSG_FAILURE, else ORX_STOPPED. The programs never stop a search.
void PAR_stop_search();
// Clears the stop for the next search.
void PAR_clear_stop();
// Sets what the calling thread runs every PAR_WAIT_TICK_MS while it waits for the search
// threads (none: it only waits, as the programs do); it must not throw. With a hook set, the
// calling thread also wakes the sleeping threads of a stopping search, so that each sees the stop.
constexpr int PAR_WAIT_TICK_MS = 20;
void PAR_set_wait_hook(void (*hook)());

// The walk of the large search's heavy first-level items (see parallel.cpp): a subtree whose
// expected work is above light_max is walked, and runs of lighter ones are queued as pieces of
// run_weight or more; the runs queued ahead of the threads hold at most hold_max bytes. The
// weights are in ticks of a 2.6 GHz time-stamp counter (3e7: about 12 ms of one core).
// PAR_set_walk changes them for the runs that follow, for tests and fuzzers in one process (any
// values give the same bytes); PAR_walk_runs gives the runs the last search queued.
constexpr double PAR_WALK_LIGHT_MAX = 3e7;
constexpr double PAR_WALK_RUN_WEIGHT = 3e6;
constexpr size_t PAR_WALK_HOLD_MAX = size_t{8} << 20;
void PAR_set_walk(double light_max, double run_weight, size_t hold_max);
long long PAR_walk_runs();

// Runs the search for the prepared database: the one-thread search when the thread count is 1,
// otherwise the same search shared by that many threads. Afterwards ORX_sc and ORX_maxsize hold
// the whole run's counts, and what the threads wrote of the solution file is in the file or in
// the main thread's output buffer, as after the one-thread search.
void PAR_run_search();

// First-level ranges run one after another by the search threads, for a caller that shares the
// tree with other processes. next gives the range lo <= f < hi of first-level candidates to run
// (false: none is left); done is called once every byte of that range has been written to the
// solution file (nothing of the next range is written yet), so the file position then marks the
// range's end. Ranges given in increasing order produce the serial run's bytes of those ranges,
// in order. next is called by one search thread at a time, outside the machinery's lock (the
// other threads search on meanwhile); done by the thread that writes, under the lock, possibly
// while another thread is in next, and once for every range, in order. Afterwards
// ORX_sc and ORX_maxsize hold the counts of all the ranges run; the thread count is
// PAR_thread_count() (one search thread at least, even for 1).
struct PAR_UNITS {
  bool (*next)(void* ctx, int* lo, int* hi);
  void (*done)(void* ctx);
  void* ctx;
};
void PAR_run_units(const PAR_UNITS* source);
