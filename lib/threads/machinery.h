// The thread machinery's shared records and state, used by its four files: the threads and their
// state (parallel.cpp, whose head comment describes the whole design), the ordered output
// (ordered_output.cpp), splitting on demand (split.cpp) and the walk of heavy items (walk.cpp).
// Internal to lib/threads.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "miner/state.h"
#include "search/guide.h"

namespace par {

enum SlotState { QUEUED, RUNNING, DONE };

struct Spill;  // a scratch file of one thread (ordered_output.cpp)

// Kept bytes of a slot: in memory, or len bytes at offset of a scratch file.
struct Chunk {
  char* mem = nullptr;  // a buffer of the pool, a block of its own (small), or none
  bool small = false;
  Spill* spill = nullptr;
  off_t offset = 0;
  size_t len = 0;
};

// A piece of the search and its bytes, in the list kept in serial order.
struct Slot {
  Slot* next = nullptr;
  SlotState state = QUEUED;
  std::vector<int> path;  // the piece: candidates lo <= f < hi of the node that path leads to
  int lo = 0;
  int hi = 0;
  // The donor's pending entries on the path, as the guide reads them (seed_at empty: none).
  std::vector<int> seed;
  std::vector<int> seed_at;
  int skip_below = 0;
  std::vector<Chunk> kept;  // bytes waiting for the slot to become the head, in order
  bool unit_first = false;  // the first slot of a range from PAR_run_units
  // A run carved by the walk below the first level (hold set): the loop at path is entered with
  // the state handed over (see ORX_RUN) rather than by a walk down; bases are the pending
  // segments' starts at depths 0 .. path.size(). lo and hi bound the run's candidates.
  void* hold = nullptr;
  int run_x = 0;
  int run_e = 0;
  std::vector<int> bases;
  std::vector<int> itemset;
  std::vector<int> cand;
  std::vector<int> pending;
  std::vector<int> pending_value;
  // The counts of the candidates' levels made by the walk (see ORX_counted_ints): cand[i]'s at
  // counted[counted_at[i] ..], none for -1.
  std::vector<int> counted;
  std::vector<int> counted_at;
  // While the walk gathers the run: its weight so far, and the walk's next slot, made beforehand
  // so that queuing the run needs no memory.
  double weight = 0;
  Slot* walk_next = nullptr;
};

// Bytes that slots other than the head may keep in memory in all, whatever the thread count: a
// PAR_KEPT_SHARE-th of the machine's physical memory, within PAR_KEPT_MIN .. PAR_KEPT_MAX (or the
// value of ORX_KEPT_BYTES, for tests). Beyond them the bytes go through the scratch files, which
// cost their pages twice, written and then read back. One bound for all threads, which share
// it as their bytes come: the slots far ahead of the head, which would keep the most, are
// also those whose bytes wait longest, and a host with many more cores keeps no more for them.
constexpr size_t PAR_KEPT_SHARE = 1024;
constexpr size_t PAR_KEPT_MIN = size_t{8} << 20;
constexpr size_t PAR_KEPT_MAX = size_t{64} << 20;
extern size_t kept_max;  // set for each run (see kept_bound in parallel.cpp)

// Under par_mutex, with the invariants of the head comment of parallel.cpp.
extern std::mutex par_mutex;
extern std::condition_variable par_work_cv;  // a slot was queued, or the work has ended
extern std::condition_variable par_head_cv;  // the head slot changed
extern Slot* head_slot;
extern int queued_count;
extern int idle_count;
extern int running_count;
// Read by every search thread in every loop of its work: on a cache line of its own, so that the
// writes to the lock and the counters beside it do not make each of those reads a miss.
struct alignas(64) PollFlag {
  std::atomic<bool> on{false};
};
extern PollFlag want_line;            // whether a thread waits for a split
extern std::atomic<bool> never_want;  // what a thread that cannot split polls; set by a stop
// Set by PAR_stop_search: every search thread stops at its next poll. The polls read want_line
// (or never_want), which a stop sets too, and split_work looks at this before anything else.
extern std::atomic<bool> stopping;

// Written only by the thread that holds the head: the bytes not yet written, gathered as the
// one-thread run's buffer gathers them, so that writes (and a failing write's message) come at
// the same points of the output.
extern std::vector<char> staging;

// Per thread: the slot being run.
extern ORX_TLS Slot* my_slot;

// Under par_mutex: the threads walking a subtree (see walk.cpp). While there are any, the
// waiting threads wait for the walks' runs rather than split the running pieces, whose halves
// would walk down from the first level and lie far ahead of the head. sleeping_count: threads
// asleep on par_work_cv, the only ones a new run needs to wake.
extern int walkers;
extern int sleeping_count;
// Under par_mutex: the threads in the search loop, and those of them waiting for their slot to
// become the head.
extern int loop_threads;
extern int head_waiters;

// Under par_mutex: a split is wanted while more threads wait than slots are queued, and no
// thread walks; a stopping search keeps it set, so that every poll sees the stop.
inline void update_want() {
  want_line.on.store((idle_count > queued_count && walkers == 0) ||
                         stopping.load(std::memory_order_relaxed),
                     std::memory_order_relaxed);
}

// The ordered output (ordered_output.cpp).

// Writes out everything staging gathered, so that the file holds every byte passed so far.
// Called by the thread that holds the head.
void write_serial_flush();
// The sink of a search thread's output buffer: data[0, len) goes out when my_slot is the head,
// otherwise it is kept (in memory or the thread's scratch file) until it is.
void slot_sink(const char* data, size_t len);
// Ends the piece of slot s; when s is the head, writes out s and every finished slot after it
// (and deletes them). The head's piece counts as running until those bytes are written.
void finish_slot(Slot* s);
// The output buffers of FPRINT_BUF_SIZE bytes, reused for the threads' buffers and the chunks
// kept in memory: pool_init maps a region for a run of threads before they start (the allocator
// alone when it cannot), pool_take gives a buffer (nullptr without memory), pool_give takes one
// back, pool_release frees them all after the run.
void pool_init(int threads);
char* pool_take();
void pool_give(char* p);
void pool_release();
// Gives back the pages of share i of shares of the pool's region, which stays mapped.
void pool_discard_share(int i, int shares);
// Closes this thread's scratch file, if it has one, and frees its block; every byte is out.
void spill_close_own();
// Closes and frees every scratch file of the run, after the threads have ended.
void spill_release_all();
// Gives back the memory of the chunks slot s keeps, unwritten: a stopped search drops them.
void discard_kept(Slot* s);

// The threads (parallel.cpp).

// The end of a range's bytes: every byte before the head's first one is written to the file.
// Called under par_mutex by the thread that holds the head, or while nobody does (empty list).
void unit_boundary();

// Splitting on demand (split.cpp).

// The guide's split, polled by a searching thread: hands the upper half of the candidates not yet
// taken in its shallowest loop that has any to a waiting thread, as a slot right after my_slot.
void split_work();

// The walk of heavy items (walk.cpp).

// The walk's calls (see ORX_WALK), for the large search's first level in a run of threads.
extern ORX_WALK walk_now;
// Runs s, a run the walk carved below the first level, entered with the state it hands over;
// gives back the run's share of its loop's database.
void run_carved(Slot* s);
// Starts the walk's counts afresh for a search: no run queued, no database held.
void walk_reset();
// Gives back what the walk of this thread still holds in the frames of g when a stop or a
// failure unwound through it: the runs it was gathering and its shares of the loops' databases.
void walk_discard(ORX_GUIDE* g);
// Gives back slot s's share of a loop's database, if it holds one (a run never run).
void walk_discard_slot(Slot* s);
// Unmaps the blocks the holds gave back, after the threads have ended.
void walk_release_blocks();

}  // namespace par
