// One search shared by several threads, written out in serial order.
//
// Work. The search tree is cut into pieces (search/guide.h); every piece has a slot in a list kept
// in serial order: all bytes of a slot come before all bytes of the slots after it. The first slot
// is the whole first level. A thread running a piece polls, in every loop of its own work, whether
// another thread waits for work; if so, it hands over the upper half of the candidates not yet
// taken in its shallowest loop that has any, and stops that loop before them. Everything the donor
// still has to do lies inside the subtree of its current candidate there, so the new piece comes
// right after the donor's remaining output: its slot goes right after the donor's slot. Splitting
// on demand, at the shallowest loop, cuts large subtrees as deep as they need and keeps every
// thread busy to the end, whatever the shape of the tree. Waiting threads take the first queued
// slot in serial order. The new piece also takes the donor's pending entries of the levels on its
// path (the guide's seed): they are the serial state there, so its walk down skips the earlier
// candidates of those levels instead of recomputing their entries one child at a time.
//
// Output. The head slot (the first of the list) is the only one whose bytes may reach the file;
// its owner writes them as they come. Other slots keep theirs until they become the head: in
// memory up to kept_max bytes over all slots, beyond that in a scratch file of the thread
// (created unlinked in TMPDIR or /tmp), so memory stays bounded whatever the output and no thread
// waits for the head. A thread that cannot spill waits until its slot is the head instead. A
// finished head slot passes the head on, writing every finished slot behind it.
//
// The walk (large search). Splitting on demand leaves the pieces split off far ahead of the head,
// so that most of the output waits in the scratch files. In the large search the threads instead
// take the first-level items one at a time, in order, and a thread whose item is heavy walks it:
// it searches the top of the item's tree itself and hands the light subtrees it meets to the
// others, in runs queued right after its slot, entered with the state it hands over rather than
// by a walk down (see walk.cpp). The threads take the runs in order, just behind the walk.
// Splitting on demand serves the threads that still wait once no walk runs.
//
// Ranges from a source (PAR_run_units, what the MPI program runs on each rank): the list starts
// empty, and a thread without work asks the source for the next first-level range and appends
// it as a slot at the list's end (its bytes come after all bytes of the list). Its first slot is
// marked: when the head is about to pass to a marked slot, every byte of the ranges before it
// has been written, and the source is told where the range before it ends.
//
// Invariants, under par_mutex: the list holds every slot not yet written out, in serial order;
// head_slot is its first; queued_count counts slots not yet taken, running_count those taken and
// not finished; want is set exactly while some thread waits for work and no thread walks. Only
// the thread that holds the head (its slot is head_slot, or it is writing out finished slots)
// writes the solution file, so writes never overlap and leave in serial order.
//
// This file starts the threads, gives each its state and hands out the slots; the ordered output
// is in ordered_output.cpp, splitting on demand in split.cpp, the walk in walk.cpp, and what they
// share in machinery.h.
#include "threads/parallel.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "containers/msg.h"
#include "containers/pages.h"
#include "output/output.h"
#include "progress/progress.h"
#include "search/guide.h"
#include "search/poll.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/trsact.h"
#include "threads/machinery.h"
#include "threads/stats.h"

namespace par {

// How far the allocator grows a heap at a time in a run of more than one thread.
static constexpr int PAR_HEAP_STEP = 64 << 20;

static int par_threads = 1;
// ORX_KEPT_BYTES, the bound on the bytes kept in memory, as PAR_init_threads read it; SIZE_MAX
// while unset.
static size_t kept_override = SIZE_MAX;

std::mutex par_mutex;
std::condition_variable par_work_cv;
std::condition_variable par_head_cv;
Slot* head_slot = nullptr;
int queued_count = 0;
int idle_count = 0;
int running_count = 0;
PollFlag want_line;
std::atomic<bool> never_want{false};
std::atomic<bool> stopping{false};

namespace {

// The main thread's prepared state, read by every search thread.
struct Prepared {
  ARY db;                      // records, read by every search thread
  const QUEUE* occ;            // occurrence lists over db
  std::vector<int> list_room;  // per item: entries its list may ever hold
  bool small;
};
Prepared prepared;
// Set, under par_mutex, once the shared state the search reads beyond the records and lists (the
// probe's bitmaps and tables, the first level's counts) is made: the threads make their own
// state before that and wait for it only to search.
bool prepared_ready = false;
// Set, under par_mutex, once the main thread has started every search thread. Starting a thread
// maps its stack, which waits for the page faults of the threads already running: the threads
// make their state only once all of them are there (15 start in under a millisecond then, in 2
// to 5 otherwise).
bool threads_started = false;

// A run of first-level ranges from a source (PAR_run_units), or none. Under par_mutex:
// unit_fetching while one thread asks the source for a range (no other does meanwhile), so the
// ranges join the list in the order the source gives them; units_over once it had none left;
// units_started counts the ranges that joined the list.
const PAR_UNITS* units = nullptr;
bool unit_fetching = false;
bool units_over = false;
long long units_started = 0;

// Counts folded in by the threads as they end.
std::vector<long long> total_sc;
int total_maxsize = 0;

// A stopping search (see PAR_stop_search), under par_mutex: the threads that have ended, which
// the calling thread waits for (par_end_cv), and the first failure of a thread, which the calling
// thread throws once they all have.
std::condition_variable par_end_cv;
int threads_ended = 0;
bool failed = false;
MSG_FAILURE first_failure;
std::exception_ptr first_exception;
void (*wait_hook)() = nullptr;

// Per thread: the block holding its lists, or none (see make_block).
ORX_TLS char* my_block = nullptr;
ORX_TLS size_t my_block_len = 0;

}  // namespace

ORX_TLS Slot* my_slot = nullptr;
int walkers = 0;
int sleeping_count = 0;
int loop_threads = 0;
int head_waiters = 0;

namespace {



// The first-level items one at a time, in order, as the ranges of a run of the large search: a
// thread that finds its item heavy walks it, and the items that follow go to the other threads
// meanwhile. Read by one thread at a time (see fetch_unit).
struct ItemSource {
  int next = 0;
  int n = 0;
};
ItemSource item_source;
bool item_next(void* ctx, int* lo, int* hi) {
  ItemSource* src = static_cast<ItemSource*>(ctx);
  if (src->next >= src->n) return false;
  *lo = src->next;
  *hi = ++src->next;
  return true;
}
const PAR_UNITS item_units = {item_next, nullptr, &item_source};

// The per-item arrays of a search thread that start as zeros: mapped blocks of their own, whose
// pages take memory only once the thread's levels touch them. A thread's levels reach only the
// items of its own pieces' databases, and a walk down to a deep piece only the frames of its
// depth, where memory from the allocator would be cleared, and so touched, all through.
void* zeroed_alloc(size_t bytes) { return PAGES_map(bytes > 0 ? bytes : 1); }
void zeroed_free(void* p, size_t bytes) {
  if (p) PAGES_unmap(p, bytes > 0 ? bytes : 1);
}
size_t items_of(int n) { return n > 0 ? static_cast<size_t>(n) : 1; }
size_t occ_bytes(int n) { return items_of(n) * sizeof(QUEUE); }
size_t ary_bytes(int n) { return items_of(n) * sizeof(int); }
size_t sc_bytes(int n) { return (static_cast<size_t>(n > 0 ? n : 0) + 1) * sizeof(long long); }
size_t frames_bytes(int n) { return (static_cast<size_t>(n > 0 ? n : 0) + 2) * sizeof(ORX_FRAME); }

// A small search thread's per-item arrays hold zeros between two first-level items and between
// two pieces (every count, list length and item mark is 0, and a record's list pointer is set
// before it is read): their pages can then be given back, and the next levels touch only those
// they reach. Without that, a thread's arrays would come to be touched all through over its run,
// as its pieces reach item after item, and hold as much memory as if they were cleared. Done at
// most every PAR_TIDY_MS of the thread's run: a page given back costs a fault when it is
// touched again, and the levels of a few milliseconds touch a small part of the arrays.
// ORX_TIDY_MS sets another interval, for tests (0: at every first-level item and piece end).
constexpr long long PAR_TIDY_MS = 250;
long long tidy_ms = PAR_TIDY_MS;
ORX_TLS long long my_tidy_at = 0;  // steady-clock milliseconds of the thread's next tidy

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The per-item tables of a search thread that start as -1s (the pending values, the merges' head
// tables) lie on copy-on-write mappings of one file of -1s in memory, made before the threads
// start: a page of them takes memory of the thread's own only once the thread writes it, and
// giving it back (as tidy_state does while every entry is -1 again) returns it to the file's
// -1s. Without the file (memfd_create refused) they are the allocator's memory, set all
// through, as in the one-thread run.
int ones_fd = -1;
size_t ones_len = 0;  // bytes of the file, whole pages

size_t page_bytes() {
  const long len = sysconf(_SC_PAGESIZE);
  return len > 0 ? static_cast<size_t>(len) : 4096;
}
size_t round_to_pages(size_t bytes) {
  const size_t page = page_bytes();
  return (bytes + page - 1) / page * page;
}

// Makes the file for tables of up to ints entries; false, with no file, when it cannot be had.
bool ones_make(size_t ints) {
#ifdef MFD_CLOEXEC
  const size_t len = round_to_pages(ints * sizeof(int));
  const int fd = memfd_create("orx-minus-ones", MFD_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> block(size_t{1} << 16, static_cast<char>(0xff));
  bool ok = ftruncate(fd, static_cast<off_t>(len)) == 0;
  for (size_t done = 0; ok && done < len;) {
    const ssize_t put = pwrite(fd, block.data(), std::min(block.size(), len - done), static_cast<off_t>(done));
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  if (!ok) {
    close(fd);
    return false;
  }
  ones_fd = fd;
  ones_len = len;
  return true;
#else
  (void)ints;
  return false;
#endif
}

void ones_close() {
  if (ones_fd >= 0) close(ones_fd);
  ones_fd = -1;
  ones_len = 0;
}

// A block of before + ones + after bytes (each rounded to whole pages) whose middle part reads
// as -1s: the address of that part, the block's start and length in *block and *len; none when
// the file is missing or too short, or the memory cannot be had.
int* ones_block(size_t before, size_t ones, size_t after, char** block, size_t* len) {
  before = round_to_pages(before);
  ones = round_to_pages(ones);
  after = round_to_pages(after);
  if (ones_fd < 0 || ones > ones_len || ones == 0) return nullptr;
  const size_t total = before + ones + after;
  char* p = static_cast<char*>(PAGES_map(total));
  if (!p) return nullptr;
  void* mid = mmap(p + before, ones, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, ones_fd, 0);
  if (mid == MAP_FAILED) {
    munmap(p, total);
    return nullptr;
  }
  *block = p;
  *len = total;
  return reinterpret_cast<int*>(p + before);
}

// Gives back the whole pages of the ints entries at p: they read as what the mapping started
// with, zeros or the file's -1s.
void discard_entries(const int* p, size_t ints) {
  if (!p) return;
  const uintptr_t page = page_bytes();
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p + ints)) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Per thread: the blocks of the pending list and of the merge work areas, none when they are the
// allocator's.
ORX_TLS char* my_pending_block = nullptr;
ORX_TLS size_t my_pending_len = 0;
ORX_TLS char* my_areas_block = nullptr;
ORX_TLS size_t my_areas_len = 0;

// The pending list of 2n + 2 entries (see QUEUE_try_init) with every value q[n + x] at -1.
bool pending_begin(int n) {
  const size_t items = static_cast<size_t>(n);
  if (int* values = ones_block((items + 3) * sizeof(int), items * sizeof(int) + 3 * sizeof(int), 0,
                               &my_pending_block, &my_pending_len)) {
    ORX_pending = {0, 0, 2 * n + 3, values - n};
    return true;
  }
  if (!QUEUE_try_init(&ORX_pending, 2 * n + 2)) return false;
  for (int i = 0; i < n; i++) ORX_pending.q[n + i] = -1;
  return true;
}

void pending_end() {
  if (my_pending_block) {
    PAGES_unmap(my_pending_block, my_pending_len);
    my_pending_block = nullptr;
    ORX_pending.q = nullptr;
  }
  QUEUE_end(&ORX_pending);
}

// The merge work areas for T0 records, as TRSACT_shurink_try_init makes them: head tables of
// 2n + 2 entries at -1, then the link tables.
bool work_areas_begin(int n, int T0) {
  const size_t heads = 2 * static_cast<size_t>(n) + 2;
  const size_t links = 4 * static_cast<size_t>(T0 > 0 ? T0 : 0) + 2;
  int* buf = ones_block(0, heads * sizeof(int), links * sizeof(int), &my_areas_block, &my_areas_len);
  if (!buf) {
    TRSACT_shrink_buf = TRSACT_shurink_try_init(&ORX_db);
    return TRSACT_shrink_buf != nullptr;
  }
  if (!QUEUE_try_init(&TRSACT_shrink_queue, 2 * n + 2)) {
    PAGES_unmap(my_areas_block, my_areas_len);
    my_areas_block = nullptr;
    return false;
  }
  TRSACT_shrink_queue.limit = n;
  TRSACT_shrink_T0 = T0;
  TRSACT_shrink_buf = buf;
  return true;
}

void work_areas_end() {
  if (my_areas_block) {
    PAGES_unmap(my_areas_block, my_areas_len);
    my_areas_block = nullptr;
  } else {
    free(TRSACT_shrink_buf);
  }
  TRSACT_shrink_buf = nullptr;
  QUEUE_end(&TRSACT_shrink_queue);
}

void tidy_state() {
  const long long now = steady_ms();
  if (now < my_tidy_at) return;
  my_tidy_at = now + tidy_ms;
  const int n = ORX_nitems;
  const size_t items = static_cast<size_t>(n);
  PAGES_discard_share(ORX_occ.h, occ_bytes(n), 0, 1);
  PAGES_discard_share(ORX_ary, ary_bytes(n), 0, 1);
  // Between first-level items the pending list is empty and no merge runs: every value and
  // every head entry is -1, as the file holds them.
  if (my_pending_block) discard_entries(ORX_pending.q + n, items);
  if (my_areas_block) discard_entries(TRSACT_shrink_buf, 2 * items + 2);
}

// Releases this thread's own search state; safe on a state made only in part.
void thread_state_release(ORX_GUIDE* g, bool probe_state) {
  const int n = ORX_nitems;
  ORX_guide = nullptr;
  zeroed_free(g->frames, frames_bytes(n));
  g->frames = nullptr;
  free(g->counted);
  g->counted = nullptr;
  pool_give(fprint_buf);
  fprint_buf = fprint_ptr = nullptr;
  fprint_sink = nullptr;
  if (probe_state) ORX_small_end(false);
  work_areas_end();
  zeroed_free(ORX_sc, sc_bytes(n));
  ORX_sc = nullptr;
  zeroed_free(ORX_ary, ary_bytes(n));
  ORX_ary = nullptr;
  pending_end();
  QUEUE_end(&ORX_itemset);
  QUEUE_end(&ORX_cand);
  // A small search thread's records point at the prepared lists or the list stack, never at
  // lists of its own.
  if (ORX_occ.h && !my_block && !prepared.small) {
    for (int i = 0; i < ORX_occ.used && i < n; i++) QUEUE_end(ORX_occ_rec(i));
  }
  zeroed_free(ORX_occ.h, occ_bytes(n));
  ORX_occ = {nullptr, 0, 0, 0, -1};
  // The records are the prepared ones, shared.
  if (my_block) {
    PAR_STAT_DO(par_stats::block_pages(my_block, my_block_len));
    PAGES_unmap(my_block, my_block_len);
    my_block = nullptr;
  }
  ORX_db = {nullptr, 0, 0, 0, -1};
}

// A large search thread's occurrence lists in one block, when they fill at least PAR_BLOCK_MIN
// bytes (none otherwise, or when the block cannot be had): the thread gives it back at once as
// it ends, alongside the others, where lists of their own would be given back page by page at
// the process's end. Its pages are touched only as far as the thread's levels fill the lists.
constexpr size_t PAR_BLOCK_MIN = size_t{4} << 20;
bool make_block() {
  size_t len = 0;
  for (int i = 0; i < ORX_nitems; i++) {
    len += sizeof(int) * (static_cast<size_t>(prepared.list_room[static_cast<size_t>(i)]) + 2);
  }
  if (len < PAR_BLOCK_MIN) return false;
  void* p = PAGES_map(len);
  if (!p) return false;
  my_block = static_cast<char*>(p);
  my_block_len = len;
  return true;
}

// Creates this thread's own search state from the prepared one: the records (shared), empty
// occurrence lists with the room of the prepared ones (large search), stacks, marks, counters,
// work areas, probe state and output buffer. A thread that cannot get the memory for it takes no
// part (false, nothing kept): the run goes on with the others, or in the main thread alone,
// and so ends as the one-thread run would.
bool thread_state_begin(ORX_GUIDE* g) {
  const int n = ORX_nitems;
  const ARY& db = prepared.db;
  // Neither search writes the records (the small one keeps its rings in ORX_ring_next, the
  // large one builds new records for its levels and reads its first level's lists in place),
  // so the threads share them.
  ORX_db = db;
  ORX_db.cap = db.used;
  // The small search's lists are the prepared ones at the first level and on its list stack
  // below: a thread of it has no list of its own.
  const bool own_lists = !prepared.small;
  char* carve = own_lists && make_block() ? my_block : nullptr;
  ORX_occ = {zeroed_alloc(occ_bytes(n)), static_cast<int>(sizeof(QUEUE)), n, n, -1};
  bool ok = ORX_occ.h != nullptr;
  for (int i = 0; ok && own_lists && i < n; i++) {
    QUEUE* o = ORX_occ_rec(i);
    const size_t room = sizeof(int) * (static_cast<size_t>(prepared.list_room[i]) + 2);
    if (carve) {
      o->q = reinterpret_cast<int*>(carve);
      carve += room;
    } else {
      o->q = static_cast<int*>(malloc(room));
    }
    ok = o->q != nullptr;
  }
  ok = ok && QUEUE_try_init(&ORX_cand, 2 * n + 2) && QUEUE_try_init(&ORX_itemset, n) &&
       pending_begin(n);
  ORX_ary = static_cast<int*>(zeroed_alloc(ary_bytes(n)));
  ORX_sc = static_cast<long long*>(zeroed_alloc(sc_bytes(n)));
  ORX_maxsize = 0;
  ok = ok && ORX_ary && ORX_sc;
  ok = ok && work_areas_begin(n, ORX_db.used);
  fprint_buf = pool_take();
  fprint_ptr = fprint_buf;
  g->frames = static_cast<ORX_FRAME*>(zeroed_alloc(frames_bytes(n)));
  // Without it the walk's runs count their candidates' levels again, with the same result.
  if (!prepared.small) {
    g->counted = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(ORX_counted_ints(n))));
  }
  ok = ok && fprint_buf && g->frames;
  const bool probe_state = ok && prepared.small && ORX_small_begin_thread();
  if (!ok || (prepared.small && !probe_state)) {
    thread_state_release(g, probe_state);
    return false;
  }
  fprint_sink = slot_sink;
  g->nitems = n;
  g->root_occ = prepared.occ;
  g->want = &want_line.on;
  g->split = split_work;
  g->tidy = prepared.small ? tidy_state : nullptr;
  my_tidy_at = steady_ms() + tidy_ms;
  ORX_guide = g;
  return true;
}

// Folds this thread's counts into the run's and releases its state.
void thread_state_end(ORX_GUIDE* g) {
  const int n = ORX_nitems;
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    // No itemset larger than the largest reached was counted: the counters above it are zero,
    // and their pages are never touched.
    for (int s = 0; s <= n && s <= ORX_maxsize; s++) total_sc[static_cast<size_t>(s)] += ORX_sc[s];
    total_maxsize = std::max(total_maxsize, ORX_maxsize);
  }
  {
    PAR_STAT_TIMER(END_STATE_NS);
    thread_state_release(g, prepared.small);
  }
  // Every byte is out once the threads end: each gives back its own scratch file, and the page
  // cache behind it, alongside the others rather than all in a row after them. A stopped thread
  // ends while the head may still read the bytes it kept there: the file goes after the join.
  PAR_STAT_TIMER(END_SPILL_NS);
  if (!stopping.load()) spill_close_own();
}

void run_piece(Slot* s) {
  ORX_GUIDE* g = ORX_guide;
  my_slot = s;
  g->path = s->path.data();
  g->k = static_cast<int>(s->path.size());
  g->lo = s->lo;
  g->hi = s->hi;
  g->seed = s->seed.data();
  g->seed_at = s->seed_at.empty() ? nullptr : s->seed_at.data();
  g->skip_below = s->skip_below;
  g->depth = 0;
  PAR_STAT_DO(const long long stat_start = par_stats::now_ns());
  PAR_STAT_DO(const par_stats::Counter stat_kind = s->hold           ? par_stats::RUN_NS
                                                   : s->path.empty() ? par_stats::ITEM_NS
                                                                     : par_stats::PIECE_NS);
  if (s->hold) {
    run_carved(s);
  } else if (prepared.small) {
    ORX_small_first_level();
  } else {
    // A first-level item of the large search is walked when it is heavy (see ORX_WALK). The
    // walk finishes s itself, as its first slot, once it queues its first run.
    g->may_walk = units == &item_units ? &walk_now : nullptr;
    ORX_large_first_level();
    g->may_walk = nullptr;
  }
  fprint_drain();
  if (g->tidy) g->tidy();
  // The walk ends in a slot of its own, after every run it queued.
  Slot* last = my_slot;
  my_slot = nullptr;
  finish_slot(last);
  PAR_STAT_DO(const long long stat_end = par_stats::now_ns());
  PAR_STAT_DO(par_stats::add(stat_kind, stat_end - stat_start));
  PAR_STAT_DO(par_stats::piece_span(stat_start, stat_end));
}

// Asks the source for the next range, with the lock released meanwhile, and queues it as a slot
// at the end of the list: its bytes come after everything already in the list. A thread without
// work asks for a new range before waiting for a split, so the threads start on ranges of their
// own and share one by splitting only once the source has none left.
void fetch_unit(std::unique_lock<std::mutex>& lock) {
  // The first-level items are had at once: the lock stays, and no other thread waits meanwhile.
  const bool items = units == &item_units;
  if (!items) {
    unit_fetching = true;
    lock.unlock();
  }
  int lo = 0, hi = 0;
  const bool got = units->next(units->ctx, &lo, &hi);
  Slot* ns = got ? new Slot : nullptr;
  if (!items) {
    lock.lock();
    unit_fetching = false;
  }
  if (!got) {
    units_over = true;
    par_work_cv.notify_all();
    return;
  }
  ns->lo = lo;
  ns->hi = hi;
  ns->unit_first = true;
  if (!head_slot) {
    // The new range becomes the head at once: the previous one is written out to its end.
    unit_boundary();
    head_slot = ns;
  } else {
    Slot* last = head_slot;
    while (last->next) last = last->next;
    last->next = ns;
  }
  units_started++;
  queued_count++;
  update_want();
  // This thread takes the new range next; a source that may keep it waiting lets another one
  // take it meanwhile.
  if (!items) par_work_cv.notify_one();
}

// The first queued slot in serial order, the piece a waiting thread takes: the earliest output
// is the one the head needs soonest.
Slot* take_slot() {
  if (queued_count == 0) return nullptr;
  for (Slot* s = head_slot; s; s = s->next) {
    if (s->state == QUEUED) return s;
  }
  return nullptr;
}

ORX_TLS ORX_GUIDE my_guide;

// Once the search is over, nothing reads the output buffers' region or the probe's bitmaps again.
// The threads leaving it give back their pages between them, a share at a time, while the main
// thread waits for them: alone after the join, it would give back every page one after another
// (the blocks stay mapped, and unmapping them then costs little). end_shares is set before any
// thread starts; a thread takes the next share until none is left, so the first ones out also
// take the shares of those still on their way.
int end_shares = 1;
std::atomic<int> end_shares_taken{0};

void give_back_shares() {
  for (int i = end_shares_taken.fetch_add(1); i < end_shares; i = end_shares_taken.fetch_add(1)) {
    pool_discard_share(i, end_shares);
    PAGES_discard_share(TRSACT_adjmat_block, TRSACT_adjmat_block_len, i, end_shares);
  }
}

void search_loop();

// Counts the thread as ended, on every way out of search_thread.
struct ThreadEnd {
  ~ThreadEnd() {
    std::lock_guard<std::mutex> lock(par_mutex);
    threads_ended++;
    par_end_cv.notify_all();
  }
};

// Keeps the first failure of a search thread (under MSG_set_throwing) and stops the others.
void thread_failed(MSG_FAILURE* failure, std::exception_ptr other) {
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    if (!failed) {
      failed = true;
      if (failure) first_failure = std::move(*failure);
      first_exception = other;
    }
  }
  PAR_stop_search();
}

// The search loop, ended by a stop or a failure as well as by the end of the work: a failure
// is kept for the calling thread (the programs never get here: their failures end the process),
// and what the unwinding left of this thread's walk is given back.
void run_search_loop(ORX_GUIDE* guide) {
  try {
    try {
      search_loop();
    } catch (const std::bad_alloc&) {
      // The machinery's own small allocations; the search's report themselves.
      MSG_memory_error("PAR_run_search", "threads");
    }
  } catch (const ORX_STOPPED&) {
    walk_discard(guide);
  } catch (MSG_FAILURE& failure) {
    walk_discard(guide);
    thread_failed(&failure, nullptr);
  } catch (...) {
    walk_discard(guide);
    thread_failed(nullptr, std::current_exception());
  }
}

void search_thread() {
  ThreadEnd end_note;
  PAR_STAT_THREAD();
  PROG_attach_thread();
  ORX_GUIDE* guide = &my_guide;
  *guide = ORX_GUIDE{};
  {
    std::unique_lock<std::mutex> lock(par_mutex);
    par_work_cv.wait(lock, [] { return threads_started; });
  }
  bool state_made;
  {
    PAR_STAT_TIMER(STATE_NS);
    state_made = thread_state_begin(guide);
  }
  if (!state_made) return;
  {
    std::unique_lock<std::mutex> lock(par_mutex);
    loop_threads++;
    par_work_cv.wait(lock, [] { return prepared_ready; });
  }
  run_search_loop(guide);
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    loop_threads--;
  }
  // The loop ends only once no piece runs or waits anywhere, and none can come: every byte is
  // written, and no thread reads the shared blocks again. A stopped loop ends while others may
  // still read them: their pages then go with the blocks.
  {
    PAR_STAT_TIMER(END_SHARES_NS);
    if (!stopping.load()) give_back_shares();
  }
  thread_state_end(guide);
}

// Takes and runs pieces until no work is left anywhere.
void search_loop() {
  std::unique_lock<std::mutex> lock(par_mutex);
  for (;;) {
    if (stopping.load()) break;
    if (Slot* s = take_slot()) {
      s->state = RUNNING;
      queued_count--;
      running_count++;
      update_want();
      lock.unlock();
      run_piece(s);
      lock.lock();
      continue;
    }
    if (units && !units_over && !unit_fetching) {
      fetch_unit(lock);
      continue;
    }
    if (running_count == 0 && !unit_fetching && (!units || units_over)) break;
    idle_count++;
    update_want();
    sleeping_count++;
    {
      PAR_STAT_TIMER(IDLE_NS);
      par_work_cv.wait(lock);
    }
    sleeping_count--;
    idle_count--;
    update_want();
  }
}

// Number of CPUs in this process's affinity mask, at least 1.
int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// Waits for the search threads to end. With a wait hook (a library call) the calling thread runs
// it every PAR_WAIT_TICK_MS meanwhile, and while the search stops it wakes the sleeping threads
// at every tick, so that each sees the stop whatever wait it was about to begin.
void wait_for_threads(std::vector<std::thread>& pool) {
  if (wait_hook) {
    const int count = static_cast<int>(pool.size());
    std::unique_lock<std::mutex> lock(par_mutex);
    while (threads_ended < count) {
      par_end_cv.wait_for(lock, std::chrono::milliseconds(PAR_WAIT_TICK_MS));
      if (threads_ended == count) break;
      lock.unlock();
      wait_hook();
      lock.lock();
      if (stopping.load()) {
        par_work_cv.notify_all();
        par_head_cv.notify_all();
      }
    }
  }
  for (std::thread& th : pool) th.join();
}

// After a stopped search, every thread has ended: gives back the slots with what they kept and
// their shares of the walk's databases, the output buffers and the scratch files, then throws the
// first thread's failure, or ORX_STOPPED.
[[noreturn]] void end_stopped_search() {
  for (Slot* s = head_slot; s;) {
    Slot* next = s->next;
    discard_kept(s);
    walk_discard_slot(s);
    delete s->walk_next;
    delete s;
    s = next;
  }
  head_slot = nullptr;
  pool_release();
  walk_release_blocks();
  spill_release_all();
  staging.clear();
  if (prepared.small) ORX_small_end(true);
  if (failed) {
    failed = false;
    if (first_exception) {
      std::exception_ptr e = first_exception;
      first_exception = nullptr;
      std::rethrow_exception(e);
    }
    MSG_FAILURE f = std::move(first_failure);
    first_failure = MSG_FAILURE{};
    throw f;
  }
  throw ORX_STOPPED{};
}

// The shared state every search thread reads beyond the records and lists: the probe's bitmaps
// and tables, the first level's counts.
void make_shared_state() {
  if (prepared.small) {
    // The main thread's own probe state waits until it searches itself (search_alone): in a
    // run of threads it never does, and its tables over the base transactions would be memory
    // for nothing.
    ORX_small_begin_shared();
    ORX_pair_shared_init();
  } else {
    ORX_large_begin();
  }
}

// The whole search on the main thread, on the shared state made and changed by no thread.
void search_alone() {
  if (prepared.small) {
    ORX_small_begin_main();
    ORX_small_first_level();
    ORX_small_end(true);
  } else {
    ORX_large_first_level();
  }
}

// The bytes of the database's records and item lists (each list ends with the sentinel).
size_t database_bytes() {
  size_t db_bytes = sizeof(QUEUE) * static_cast<size_t>(ORX_db.used);
  const QUEUE* recs = ORX_recs(&ORX_db);
  for (int t = 0; t < ORX_db.used; t++) {
    db_bytes += sizeof(int) * (static_cast<size_t>(recs[t].tail) + 1);
  }
  return db_bytes;
}

// What one search thread may take of the address space, generously: its stack, its state
// (per item: list record, stacks, marks, counters, frame; per record: marks, ring links, merge
// work areas), twice the records and lists (the large search's copies and the databases of its
// levels, the small search's list stack and pair cache), its output buffer and some buffers kept.
size_t thread_need(size_t db_bytes) {
  size_t lists = 0;
  for (int list_room : prepared.list_room) lists += sizeof(int) * (static_cast<size_t>(list_room) + 2);
  const size_t n = static_cast<size_t>(ORX_nitems) + 2;
  const size_t records = static_cast<size_t>(ORX_db.used) + 2;
  return PAGES_thread_stack() + 2 * (db_bytes + lists) + n * (sizeof(QUEUE) + sizeof(ORX_FRAME) + 64) +
         records * 48 + 4 * static_cast<size_t>(FPRINT_BUF_SIZE) + (size_t{1} << 20);
}

// Under an address-space limit, the search threads that fit in what is left of it once the shared
// state is made, an eighth of it kept aside for the main thread and the allocator's steps: a
// thread that would take memory the search needs later would end the run where one thread fits.
// Sets kept_max to half of what the threads leave. 0: the main thread searches alone.
int threads_that_fit(int threads, size_t db_bytes) {
  const size_t room = PAGES_address_room();
  const size_t usable = room - room / 8;
  const size_t need = thread_need(db_bytes);
  const size_t fit = usable / need;
  const int count = fit < static_cast<size_t>(threads) ? static_cast<int>(fit) : threads;
  kept_max = std::min(kept_max, (usable - static_cast<size_t>(count) * need) / 2);
  return count;
}

// The bound on the bytes kept in memory for slots other than the head (see PAR_KEPT_SHARE).
size_t kept_bound() {
  if (kept_override != SIZE_MAX) return kept_override;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return PAR_KEPT_MIN;
  const size_t share = static_cast<size_t>(pages) / PAR_KEPT_SHARE * static_cast<size_t>(page);
  return std::min(std::max(share, PAR_KEPT_MIN), PAR_KEPT_MAX);
}

// The shared search; false, with nothing changed, when even the machinery's memory is short
// (the caller then runs the one-thread search).
// Under an address-space limit the main thread makes the shared state before any search thread
// starts (elsewhere the threads make their own state meanwhile), the loading's helpers go, and
// only the threads that fit start (see threads_that_fit), with no region mapped ahead for their
// output; when none fits, or the machinery's memory is short, the main thread searches alone.
bool run_shared(int threads) {
  const int n = ORX_nitems;
  prepared.small = ORX_min_sup < 50;
  prepared.db = ORX_db;
  const bool items = units == &item_units;
  const bool budgeted = PAGES_address_limit() != SIZE_MAX;
  PAR_STAT_DO(par_stats::begin());
  try {
    prepared.list_room.resize(static_cast<size_t>(n > 0 ? n : 1));
    total_sc.assign(static_cast<size_t>(n) + 1, 0);
    // Made before any thread starts, so that writing never needs memory: staging holds less than
    // one gathered buffer plus one handed-in buffer.
    staging.clear();
    staging.reserve(2 * static_cast<size_t>(FPRINT_BUF_SIZE));
    head_slot = new Slot;
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = 0; i < n; i++) prepared.list_room[static_cast<size_t>(i)] = ORX_occ_rec(i)->tail;
  const size_t db_bytes = database_bytes();
  kept_max = kept_bound();
  if (budgeted) {
    make_shared_state();
    TRSACT_par_stop();
    threads = threads_that_fit(threads, db_bytes);
    // A source's ranges come in their order only through a search thread.
    if (units && !items && threads == 0) threads = 1;
    if (threads == 0) {
      delete head_slot;
      head_slot = nullptr;
      std::vector<char>().swap(staging);
      search_alone();
      return true;
    }
  } else {
    pool_init(threads);
  }
  prepared.occ = ORX_occ_rec(0);
  prepared_ready = false;
  threads_started = false;
  total_maxsize = 0;
  head_slot->lo = 0;
  head_slot->hi = n;
  queued_count = 1;
  if (units) {
    // The ranges come from the source as the threads ask for them, the first one included.
    delete head_slot;
    head_slot = nullptr;
    queued_count = 0;
    unit_fetching = units_over = false;
    units_started = 0;
  }
  idle_count = running_count = sleeping_count = 0;
  threads_ended = 0;
  walkers = 0;
  loop_threads = head_waiters = 0;
  walk_reset();
  update_want();
  end_shares = threads;
  end_shares_taken.store(0);
  MSG_set_threaded(true);
  ones_make(2 * static_cast<size_t>(n > 0 ? n : 0) + 3);
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<size_t>(threads));
  } catch (const std::bad_alloc&) {
    threads = 0;  // no thread starts: the main thread searches alone below
  }
  for (int t = 0; t < threads; t++) {
    try {
      pool.emplace_back(search_thread);
    } catch (const std::exception&) {
      break;  // no more threads to be had: the run goes on with those it has
    }
  }
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    threads_started = true;
  }
  par_work_cv.notify_all();
  // The threads make their own state meanwhile, which needs nothing of this.
  if (!budgeted) make_shared_state();
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    prepared_ready = true;
  }
  par_work_cv.notify_all();
  wait_for_threads(pool);
  PAR_STAT_DO(par_stats::report(static_cast<int>(pool.size())));
  ones_close();
  MSG_set_threaded(false);
  if (stopping.load()) end_stopped_search();
  if (units && !items) {
    // No search thread could start, and the ranges' bytes cannot come in their order without one.
    if (!units_over) MSG_memory_error("PAR_run_units", "threads");
    // The last range ends with the run.
    unit_boundary();
  }
  const bool untouched =
      items ? units_started == 0 : head_slot && head_slot->state == QUEUED && !head_slot->next;
  pool_release();
  walk_release_blocks();
  spill_release_all();
  if (untouched) {
    // No search thread could start: the main thread runs the whole search itself, on the
    // prepared state that no thread has changed.
    delete head_slot;
    head_slot = nullptr;
    search_alone();
    return true;
  }
  for (int s = 0; s <= n; s++) ORX_sc[s] = total_sc[static_cast<size_t>(s)];
  ORX_maxsize = total_maxsize;
  // What is left unwritten is less than one buffer: it goes out with the close, as the one-thread
  // run's last bytes do.
  memcpy(fprint_buf, staging.data(), staging.size());
  fprint_ptr = fprint_buf + staging.size();
  staging.clear();
  if (prepared.small) ORX_small_end(true);
  return true;
}

}  // namespace

void unit_boundary() {
  if (units_started == 0 || !units->done) return;
  write_serial_flush();
  units->done(units->ctx);
}

}  // namespace par

using namespace par;

// Each thread allocates from a heap of its own, which the allocator grows by changing the
// protection of the next part of its reserved range: one change per small step by default, and
// every change stops the page faults of all threads for a while. Steps of PAR_HEAP_STEP make them
// rare; pages not touched take no memory. The one-thread run keeps the allocator's defaults.
// Under an address-space limit every reserved byte counts, touched or not: a thread's own heap
// reserves 64 MiB at once, and a step the limit cannot hold fails the allocation that asked for
// it (the allocator does not retry without the step). There all threads share the first heap,
// which reserves nothing ahead, and the allocator keeps its default steps, as in the one-thread
// run (setting any step also stops it from raising its threshold for mapping a block of its own,
// which changes how much memory a run takes).
static void set_heap_step() {
  if (par_threads <= 1) return;
  if (PAGES_address_limit() != SIZE_MAX) {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
    return;
  }
#ifdef M_TOP_PAD
  mallopt(M_TOP_PAD, PAR_HEAP_STEP);
#endif
}

// A decimal number from the environment variable name, at most most (larger values count as
// most), 0 included; fallback when it is unset; anything else is refused.
static unsigned long long read_count(const char* name, const char* message, unsigned long long most,
                                     unsigned long long fallback) {
  const char* value = getenv(name);
  if (!value) return fallback;
  unsigned long long v = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > most) v = most;
  }
  if (p == value || *p != '\0') MSG_bad_option("ORX_init", message, value);
  return v;
}

// ORX_KEPT_BYTES: the bound on the bytes kept in memory (0 sends every byte that waits to the
// scratch files); ORX_TIDY_MS: the interval of tidy_state. Both for tests.
static void read_test_bounds() {
  const unsigned long long kept =
      read_count("ORX_KEPT_BYTES", "ORX_KEPT_BYTES is not a number", 1ull << 40, SIZE_MAX);
  kept_override = kept == SIZE_MAX ? SIZE_MAX : static_cast<size_t>(kept);
  tidy_ms = static_cast<long long>(
      read_count("ORX_TIDY_MS", "ORX_TIDY_MS is not a number", 1ull << 40, PAR_TIDY_MS));
}

void PAR_init_threads() {
  read_test_bounds();
  const char* value = getenv("ORX_THREADS");
  if (!value) {
    par_threads = std::min(affinity_cpus(), PAR_THREADS_MAX);
    set_heap_step();
    return;
  }
  long long v = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > PAR_THREADS_MAX) v = PAR_THREADS_MAX;
  }
  if (p == value || *p != '\0' || v < 1) {
    MSG_bad_option("ORX_init", "ORX_THREADS is not a positive number", value);
  }
  par_threads = static_cast<int>(v);
  set_heap_step();
}

int PAR_thread_count() { return par_threads; }

int PAR_affinity_threads() { return std::min(affinity_cpus(), PAR_THREADS_MAX); }

void PAR_stop_search() {
  stopping.store(true);
  never_want.store(true);
  want_line.on.store(true);
}

void PAR_clear_stop() {
  stopping.store(false);
  never_want.store(false);
  want_line.on.store(false);
}

void PAR_set_wait_hook(void (*hook)()) { wait_hook = hook; }

void PAR_set_thread_count(int threads) {
  par_threads = std::max(1, std::min(threads, PAR_THREADS_MAX));
}

// Item occurrences below which a database is searched on one thread: starting the threads and
// giving each its state costs about a millisecond, more than the whole search of such a file
// (unicode.rows, 1,255 occurrences: 4 ms on one thread, 5 ms on fifteen).
constexpr long long PAR_MIN_OCCURRENCES = 4096;

// Item occurrences of the prepared database (merged records count once).
static long long database_occurrences() {
  long long sum = 0;
  const QUEUE* recs = ORX_recs(&ORX_db);
  for (int t = 0; t < ORX_db.used; t++) sum += recs[t].tail;
  return sum;
}

void PAR_run_search() {
  if (par_threads <= 1 || ORX_nitems <= 0 || database_occurrences() < PAR_MIN_OCCURRENCES) {
    if (ORX_min_sup < 50) {
      ORX_run_small();
    } else {
      ORX_run_large();
    }
    return;
  }
  // The large search's first level goes to the threads one item at a time, so that a thread can
  // walk a heavy item (see ORX_WALK).
  // units is cleared however the search ends (a stopped one throws).
  struct UnitsEnd {
    ~UnitsEnd() { units = nullptr; }
  } units_end;
  if (ORX_min_sup >= 50) {
    item_source.next = std::max(0, ORX_min_size - 1);
    item_source.n = std::max(item_source.next, ORX_nitems);
    units = &item_units;
  }
  const bool shared = run_shared(par_threads);
  units = nullptr;
  if (!shared) {
    if (ORX_min_sup < 50) {
      ORX_run_small();
    } else {
      ORX_run_large();
    }
  }
}


void PAR_run_units(const PAR_UNITS* source) {
  units = source;
  if (!run_shared(std::max(par_threads, 1))) MSG_memory_error("PAR_run_units", "threads");
  units = nullptr;
}
