// Where a run of threads spends its time: counters that exist only in a build configured with
// -DPAR_STATS=ON (the macro ORX_PAR_STATS), which prints them to standard error after each
// shared search. Every other build compiles the macros below to nothing, so no byte and no
// instruction of the programs depends on them.
#pragma once

#ifdef ORX_PAR_STATS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace par_stats {

// The counters up to HOLD_NS are times in nanoseconds, printed in milliseconds.
enum Counter {
  IDLE_NS,        // threads asleep waiting for a slot
  HEAD_WAIT_NS,   // threads waiting for their slot to become the head
  STATE_NS,       // threads making their own state
  ITEM_NS,        // first-level items (and the walks they start)
  RUN_NS,         // carved runs of a walk
  PIECE_NS,       // pieces split on demand
  HOLD_NS,        // copying loops' databases for the runs
  HOLD_BYTES,
  RUNS,
  SPLITS,
  PASS_LEVELS,    // levels counted only to pass over them on a piece's way down
  SPILL_BYTES,    // output kept in the scratch files
  KEPT_BYTES,     // output kept in memory
  THREAD_WALL_NS,  // the search threads' lives, in nanoseconds
  THREAD_CPU_NS,   // the processor time they had in them
  LIST_BYTES,      // the pages of the threads' list blocks touched, in bytes, as they end
  LIST_ROOM,       // the bytes of those blocks
  END_SHARES_NS,   // the threads giving back the shared blocks' pages as they leave
  END_STATE_NS,    // the threads releasing their own state
  END_SPILL_NS,    // the threads closing their scratch files
  WEIGH_NS,        // the walk counting candidates' levels to weigh them
  WEIGHED,         // the levels it counted so
  HOLD_MAPS,       // blocks the walk's copies mapped anew
  HOLD_MAPPED,     // their bytes
  HOLD_UNMAPS,     // blocks given back to the system during the search
  COUNTERS
};
inline const char* const names[COUNTERS] = {
    "idle_ms", "head_wait_ms", "state_ms", "items_ms", "runs_ms", "pieces_ms", "hold_ms",
    "hold_bytes", "runs", "splits", "pass_levels", "spill_bytes", "kept_bytes", "thread_wall_ns",
    "thread_cpu_ns", "list_bytes", "list_room",
    "end_shares_ns", "end_state_ns", "end_spill_ns", "weigh_ns", "weighed", "hold_maps", "hold_mapped", "hold_unmaps"};
inline std::atomic<long long> counters[COUNTERS];
inline std::atomic<long long> first_start{0};  // earliest piece start, ns
inline std::atomic<long long> last_end{0};     // latest piece end, ns
inline long long search_begin = 0;

inline long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
inline void add(Counter c, long long v) { counters[c].fetch_add(v, std::memory_order_relaxed); }
inline void piece_span(long long start, long long end) {
  long long s = first_start.load(std::memory_order_relaxed);
  while ((s == 0 || start < s) && !first_start.compare_exchange_weak(s, start)) {
  }
  long long e = last_end.load(std::memory_order_relaxed);
  while (end > e && !last_end.compare_exchange_weak(e, end)) {
  }
}
inline void begin() {
  for (auto& c : counters) c.store(0);
  first_start.store(0);
  last_end.store(0);
  search_begin = now_ns();
}
inline void report(int threads) {
  const long long end = now_ns();
  std::fprintf(stderr, "par_stats threads=%d wall_ms=%.2f to_first_piece_ms=%.2f after_last_ms=%.2f",
               threads, (end - search_begin) / 1e6, (first_start.load() - search_begin) / 1e6,
               (end - last_end.load()) / 1e6);
  for (int c = 0; c < COUNTERS; c++) {
    const long long v = counters[c].load();
    if (c <= HOLD_NS) {
      std::fprintf(stderr, " %s=%.2f", names[c], v / 1e6);
    } else {
      std::fprintf(stderr, " %s=%lld", names[c], v);
    }
  }
  std::fprintf(stderr, "\n");
}

// Adds a search thread's life and processor time as it ends.
struct ThreadClock {
  long long start = now_ns();
  ~ThreadClock() {
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    add(THREAD_WALL_NS, now_ns() - start);
    add(THREAD_CPU_NS, cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
  }
};

// Adds the resident bytes of a mapped block to LIST_BYTES and its length to LIST_ROOM.
inline void block_pages(void* p, size_t len) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> v((len + page - 1) / page);
  if (mincore(p, len, v.data()) != 0) return;
  long long resident = 0;
  for (unsigned char c : v) resident += c & 1;
  add(LIST_BYTES, resident * static_cast<long long>(page));
  add(LIST_ROOM, static_cast<long long>(len));
}

// Adds the time from its making to its end to a counter.
struct Timer {
  Counter c;
  long long start;
  explicit Timer(Counter counter) : c(counter), start(now_ns()) {}
  ~Timer() { add(c, now_ns() - start); }
};

}  // namespace par_stats

#define PAR_STAT_CAT2(a, b) a##b
#define PAR_STAT_CAT(a, b) PAR_STAT_CAT2(a, b)
#define PAR_STAT_TIMER(c) par_stats::Timer PAR_STAT_CAT(par_stat_timer_, __LINE__)(par_stats::c)
#define PAR_STAT_ADD(c, v) par_stats::add(par_stats::c, (v))
#define PAR_STAT_DO(statement) statement
#define PAR_STAT_THREAD() par_stats::ThreadClock par_stat_thread_clock
#else
#define PAR_STAT_TIMER(c) static_cast<void>(0)
#define PAR_STAT_ADD(c, v) static_cast<void>(0)
#define PAR_STAT_DO(statement) static_cast<void>(0)
#define PAR_STAT_THREAD() static_cast<void>(0)
#endif
