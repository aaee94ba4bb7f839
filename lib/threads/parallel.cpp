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
// by a walk down (see the walk below). The threads take the runs in order, just behind the walk.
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
#include "threads/parallel.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "containers/msg.h"
#include "containers/pages.h"
#include "output/output.h"
#include "search/guide.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/trsact.h"

namespace {

enum SlotState { QUEUED, RUNNING, DONE };

// Spilled bytes reach the scratch file in blocks of this size, written at offsets that are
// multiples of it: the page cache then holds them in large pages, which take far less time to
// fill and, when the file is closed, to give back than pages of one output buffer each.
constexpr size_t SPILL_BLOCK = size_t{1} << 18;

// A scratch file of one thread. Kept bytes are gathered in block, which goes to the file at
// block_at (a multiple of SPILL_BLOCK, end rounded up) once it is full or the thread's slot ends;
// until then its bytes exist only there, and they all belong to the thread's running slot. Once
// every byte has been written out (outstanding 0, block empty), the owner starts again from
// offset 0. broken: a block could not be written, so its bytes stay in memory for the owner to
// write out as the head, and nothing more is spilled.
struct Spill {
  int fd = -1;
  off_t end = 0;
  std::atomic<size_t> outstanding{0};
  char* block = nullptr;
  size_t block_len = 0;
  off_t block_at = 0;
  bool broken = false;
};

// Kept bytes of a slot: in memory, or len bytes at offset of a scratch file.
struct Chunk {
  char* mem = nullptr;  // a buffer of the pool, a block of its own (small), or none
  bool small = false;
  Spill* spill = nullptr;
  off_t offset = 0;
  size_t len = 0;
};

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
  // While the walk gathers the run: its weight so far, and the walk's next slot, made beforehand
  // so that queuing the run needs no memory.
  double weight = 0;
  Slot* walk_next = nullptr;
};

// How far the allocator grows a heap at a time in a run of more than one thread.
constexpr int PAR_HEAP_STEP = 64 << 20;

// Bytes that slots other than the head may keep in memory in all: as many as the threads'
// copies of the database would take, within PAR_KEPT_MIN .. PAR_KEPT_MAX. Beyond them the bytes
// go through the scratch files, which cost their pages twice, written and then read back; the
// threads' own state already grows with the database, so the kept bytes may grow with it too.
constexpr size_t PAR_KEPT_MIN = size_t{24} << 20;
constexpr size_t PAR_KEPT_MAX = size_t{64} << 20;
size_t kept_max = PAR_KEPT_MIN;  // set for each run from the database

int par_threads = 1;

std::mutex par_mutex;
std::condition_variable par_work_cv;  // a slot was queued, or the work has ended
std::condition_variable par_head_cv;  // the head slot changed
Slot* head_slot = nullptr;
int queued_count = 0;
int idle_count = 0;
int running_count = 0;
// Read by every search thread in every loop of its work: on a cache line of its own, so that the
// writes to the lock and the counters beside it do not make each of those reads a miss.
struct alignas(64) PollFlag {
  std::atomic<bool> on{false};
};
PollFlag want_line;
std::atomic<bool>& want = want_line.on;
const std::atomic<bool> never_want{false};  // what a thread that cannot split polls
std::atomic<size_t> kept_bytes{0};  // kept in memory by all slots

// The scratch files, one per thread that needed one; closed after the run.
std::mutex spill_mutex;
std::vector<Spill*> spills;

// Written only by the thread that holds the head: the bytes not yet written, gathered as the
// one-thread run's buffer gathers them, so that writes (and a failing write's message) come at
// the same points of the output.
std::vector<char> staging;
// Also the head's: room to read spilled bytes back, SPILL_READ_LEN bytes, made with the first
// scratch file (under spill_mutex; no byte is spilled without it) and touched only when spilled
// bytes come back.
constexpr size_t SPILL_READ_LEN = size_t{1} << 20;
std::unique_ptr<char[]> spill_read_buf;

// The main thread's prepared state, read by every search thread.
struct Prepared {
  ARY db;                      // records (read by the small search's threads, copied by the large's)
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

// Per thread: the slot being run, its scratch file (none until needed), and whether creating
// one failed.
ORX_TLS Slot* my_slot = nullptr;
ORX_TLS Spill* my_spill = nullptr;
ORX_TLS bool my_spill_failed = false;
// Per thread: the block holding its records and lists, or none (see make_block).
ORX_TLS char* my_block = nullptr;
ORX_TLS size_t my_block_len = 0;

// Under par_mutex: the threads walking a subtree (see the walk below). While there are any, the
// waiting threads wait for the walks' runs rather than split the running pieces, whose halves
// would walk down from the first level and lie far ahead of the head. sleeping_count: threads
// asleep on par_work_cv, the only ones a new run needs to wake.
int walkers = 0;
int sleeping_count = 0;

void update_want() {
  want.store(idle_count > queued_count && walkers == 0, std::memory_order_relaxed);
}

void write_serial(const char* data, size_t len) {
  if (staging.empty() && len > static_cast<size_t>(FPRINT_FLUSH_MARK)) {
    fprint_write(data, len, "ORX_output_itemset");
    return;
  }
  staging.insert(staging.end(), data, data + len);
  if (staging.size() > static_cast<size_t>(FPRINT_FLUSH_MARK)) {
    fprint_write(staging.data(), staging.size(), "ORX_output_itemset");
    staging.clear();
  }
}

// Writes out everything staging gathered, so that the file holds every byte passed so far.
void write_serial_flush() {
  if (staging.empty()) return;
  fprint_write(staging.data(), staging.size(), "ORX_output_itemset");
  staging.clear();
}

// Whether the kept bytes at offset of sp are in the block not yet written to the file. Such bytes
// belong to the running slot of sp's owner, so only the owner, holding the head, ever meets them;
// another thread reads nothing of the block's fields, which the owner changes as it runs.
bool in_my_block(const Spill* sp, off_t offset) {
  return sp == my_spill && sp->block_len > 0 && offset >= sp->block_at;
}

// Writes len bytes kept at offset of a scratch file (or still in its owner's block): a run longer
// than one gathered buffer (which the staging would not hold back for the close) goes from file to
// file in the kernel where it can, after what staging holds; otherwise the bytes are read back in
// pieces of one buffer.
void write_spilled(Spill* sp, off_t offset, size_t len) {
  if (in_my_block(sp, offset)) {
    // In pieces of one buffer, so that staging never needs to grow.
    for (size_t done = 0; done < len;) {
      const size_t piece = std::min(len - done, static_cast<size_t>(FPRINT_BUF_SIZE));
      write_serial(sp->block + (offset - sp->block_at) + done, piece);
      done += piece;
    }
    sp->outstanding.fetch_sub(len, std::memory_order_acq_rel);
    return;
  }
  if (len > static_cast<size_t>(FPRINT_FLUSH_MARK)) {
    write_serial_flush();
    if (fprint_send(sp->fd, offset, len, "ORX_output_itemset")) {
      sp->outstanding.fetch_sub(len, std::memory_order_acq_rel);
      return;
    }
  }
  char* const buf = spill_read_buf.get();
  size_t done = 0;
  while (done < len) {
    const size_t want_len = std::min(SPILL_READ_LEN, len - done);
    const ssize_t got = pread(sp->fd, buf, want_len, offset + static_cast<off_t>(done));
    if (got <= 0) MSG_file_write_error("ORX_output_itemset", "(scratch file)");
    write_serial(buf, static_cast<size_t>(got));
    done += static_cast<size_t>(got);
  }
  sp->outstanding.fetch_sub(len, std::memory_order_acq_rel);
}

// Buffers of FPRINT_BUF_SIZE bytes, the threads' output buffers and the chunks kept in memory: a
// kept chunk is copied into one from here, which comes back once the chunk is written; reused
// rather than allocated and freed for each chunk. At most kept_max bytes of them hold kept
// chunks (plus one per thread); all are freed after the run.
// New buffers come from one region mapped before the threads start, large enough for all of them
// in a usual run, and from the allocator only beyond it: the region is given back at once.
std::mutex pool_mutex;
std::vector<char*> pool_free;
char* pool_region = nullptr;
size_t pool_region_len = 0;
size_t pool_region_taken = 0;  // buffers carved from the region so far

bool in_pool_region(const char* p) {
  return pool_region && p >= pool_region && p < pool_region + pool_region_len;
}

void pool_init(int threads) {
  const size_t len = kept_max + (2 * static_cast<size_t>(threads) + 2) * FPRINT_BUF_SIZE;
  // Buffers are carved in order, so a run that keeps little touches only the region's start.
  void* p = PAGES_map(len);
  if (!p) return;  // the allocator alone, then
  pool_region = static_cast<char*>(p);
  pool_region_len = len;
  pool_region_taken = 0;
}

char* pool_take() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!pool_free.empty()) {
      char* p = pool_free.back();
      pool_free.pop_back();
      return p;
    }
    if (pool_region && (pool_region_taken + 1) * FPRINT_BUF_SIZE <= pool_region_len) {
      return pool_region + FPRINT_BUF_SIZE * pool_region_taken++;
    }
  }
  return static_cast<char*>(malloc(FPRINT_BUF_SIZE));
}

void pool_give(char* p) {
  if (!p) return;
  std::lock_guard<std::mutex> lock(pool_mutex);
  try {
    pool_free.push_back(p);
  } catch (const std::bad_alloc&) {
    if (!in_pool_region(p)) free(p);
  }
}

void pool_release() {
  std::lock_guard<std::mutex> lock(pool_mutex);
  for (char* p : pool_free) {
    if (!in_pool_region(p)) free(p);
  }
  std::vector<char*>().swap(pool_free);
  if (pool_region) PAGES_unmap(pool_region, pool_region_len);
  pool_region = nullptr;
  pool_region_len = 0;
}

// A chunk kept in memory holds a block of its own when it is small (under a quarter of a
// buffer: a few lines, as the walk's slots between two runs keep), otherwise a buffer of the
// pool. Kept memory counts what it holds; the memory goes back the way it came.
bool small_chunk(size_t len) { return len < static_cast<size_t>(FPRINT_BUF_SIZE) / 4; }
size_t chunk_held(bool small, size_t len) {
  return small ? len : static_cast<size_t>(FPRINT_BUF_SIZE);
}
void chunk_give_back(char* mem, bool small) {
  if (small) {
    free(mem);
  } else {
    pool_give(mem);
  }
}

// Writes out what slot s kept; its thread holds the head.
void write_kept(Slot* s) {
  size_t in_memory = 0;
  bool from_block = false;
  const size_t count = s->kept.size();
  for (size_t i = 0; i < count; i++) {
    const Chunk& c = s->kept[i];
    if (c.spill) {
      // Chunks that follow one another in the same scratch file go out as one run; a run stays
      // on one side of the start of the unwritten block.
      Spill* sp = c.spill;
      const bool in_block = in_my_block(sp, c.offset);
      size_t len = c.len;
      while (i + 1 < count && s->kept[i + 1].spill == sp &&
             s->kept[i + 1].offset == c.offset + static_cast<off_t>(len) &&
             in_my_block(sp, s->kept[i + 1].offset) == in_block) {
        len += s->kept[++i].len;
      }
      from_block = from_block || in_block;
      write_spilled(sp, c.offset, len);
    } else {
      write_serial(c.mem, c.len);
      in_memory += chunk_held(c.small, c.len);
      chunk_give_back(c.mem, c.small);
    }
  }
  kept_bytes.fetch_sub(in_memory);
  std::vector<Chunk>().swap(s->kept);
  // The block held bytes of this slot only, and they are out now.
  if (from_block) my_spill->block_len = 0;
}

// Creates this thread's scratch file, unlinked at once so that nothing is left behind on any end
// of the process; none when that fails.
Spill* open_spill() {
  try {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string name = std::string(dir) + "/orxspill.XXXXXX";
    std::lock_guard<std::mutex> lock(spill_mutex);
    spills.reserve(spills.size() + 1);
    if (!spill_read_buf) spill_read_buf.reset(new char[SPILL_READ_LEN]);
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return nullptr;
    unlink(name.c_str());
    Spill* sp = new (std::nothrow) Spill;
    char* block = static_cast<char*>(malloc(SPILL_BLOCK));
    if (!sp || !block) {
      delete sp;
      free(block);
      close(fd);
      return nullptr;
    }
    sp->fd = fd;
    sp->block = block;
    spills.push_back(sp);
    return sp;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Room for one more chunk in s's list, growing it by doubling; false without memory.
bool room_for_chunk(Slot* s) {
  if (s->kept.size() < s->kept.capacity()) return true;
  try {
    s->kept.reserve(std::max<size_t>(16, 2 * s->kept.capacity()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Writes this thread's block to its scratch file; false (the block kept, the file given up)
// when that fails.
bool spill_flush(Spill* sp) {
  if (sp->block_len == 0) return true;
  if (sp->broken) return false;
  size_t done = 0;
  while (done < sp->block_len) {
    const ssize_t put = pwrite(sp->fd, sp->block + done, sp->block_len - done,
                               sp->block_at + static_cast<off_t>(done));
    if (put <= 0) {
      sp->broken = true;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  const off_t block = static_cast<off_t>(SPILL_BLOCK);
  sp->end = (sp->block_at + static_cast<off_t>(sp->block_len) + block - 1) / block * block;
  sp->block_len = 0;
  return true;
}

// Keeps data[0, len) (at most one output buffer) in this thread's scratch file; false when the
// file cannot be had or written, with nothing of data kept.
bool spill_chunk(Slot* s, const char* data, size_t len) {
  if (!my_spill && !my_spill_failed) {
    my_spill = open_spill();
    my_spill_failed = !my_spill;
  }
  Spill* sp = my_spill;
  if (!sp || sp->broken || !room_for_chunk(s)) return false;
  if (sp->block_len + len > SPILL_BLOCK && !spill_flush(sp)) return false;
  if (sp->block_len == 0) {
    if (sp->outstanding.load(std::memory_order_acquire) == 0) sp->end = 0;
    sp->block_at = sp->end;
  }
  Chunk c;
  c.spill = sp;
  c.offset = sp->block_at + static_cast<off_t>(sp->block_len);
  c.len = len;
  memcpy(sp->block + sp->block_len, data, len);
  sp->block_len += len;
  sp->outstanding.fetch_add(len, std::memory_order_acq_rel);
  s->kept.push_back(c);
  return true;
}

// Under par_mutex: the threads in the search loop, and those of them waiting for their slot to
// become the head.
int loop_threads = 0;
int head_waiters = 0;

// Waits, under par_mutex, until s is the head. When every thread in the loop waits so, the head
// is a queued slot that none of them can take (a walk's run, queued while they were busy): no
// byte can be written any more, and the run ends for want of the memory the waits stand in for.
void wait_for_head(std::unique_lock<std::mutex>& lock, Slot* s) {
  head_waiters++;
  par_head_cv.notify_all();
  par_head_cv.wait(lock, [s] { return head_slot == s || head_waiters == loop_threads; });
  if (head_slot != s) {
    lock.unlock();
    MSG_memory_error("ORX_output_itemset", "threads");
  }
  head_waiters--;
}

// Waits until s is the head, then writes what it kept and data[0, len): the way out when the
// bytes can be kept neither in memory nor in the scratch file.
void write_when_head(Slot* s, const char* data, size_t len) {
  std::unique_lock<std::mutex> lock(par_mutex);
  wait_for_head(lock, s);
  lock.unlock();
  write_kept(s);
  write_serial(data, len);
}

// Copies len bytes of kept output from a thread's own buffer into a buffer of the pool, with
// streaming stores where the processor has them: they write whole lines without reading them
// first, and leave the lines out of the caches, which hold the search's data instead (the bytes
// are read next when they are written out, long after). The fence orders them before the chunk
// is handed on; a lock's release does not order streaming stores.
void copy_kept(char* to, const char* from, size_t len) {
#if defined(__SSE2__)
  size_t done = 0;
  const size_t misalign = reinterpret_cast<uintptr_t>(to) & 15;
  if (misalign) {
    done = std::min(len, 16 - misalign);
    memcpy(to, from, done);
  }
  for (; done + 64 <= len; done += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + done), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 48), d);
  }
  memcpy(to + done, from + done, len - done);
  _mm_sfence();
#else
  memcpy(to, from, len);
#endif
}

// The sink of a search thread's output buffer. Bytes kept in memory are copied into a buffer of
// the pool, which joins the slot's chunks; the thread goes on in its own buffer. Gathering the
// lines always in the same buffer keeps it in the thread's cache, as in the one-thread run,
// where lines gathered in buffer after buffer of the pool would each first fetch lines of
// memory that another thread wrote last.
void slot_sink(const char* data, size_t len) {
  Slot* s = my_slot;
  bool is_head;
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    is_head = head_slot == s;
  }
  if (!is_head) {
    const bool small = small_chunk(len);
    const size_t held = chunk_held(small, len);
    if (kept_bytes.load(std::memory_order_relaxed) + held > kept_max) {
      if (!spill_chunk(s, data, len)) write_when_head(s, data, len);
      return;
    }
    // A slot that ends soon after it starts (the walk's, between two runs) keeps a few lines: in
    // a block of their size, where a buffer of the pool each would soon use up the pool.
    char* mem = small ? static_cast<char*>(malloc(len > 0 ? len : 1)) : pool_take();
    if (!mem || !room_for_chunk(s)) {
      chunk_give_back(mem, small);
      write_when_head(s, data, len);  // no memory to keep the bytes
      return;
    }
    if (small) {
      memcpy(mem, data, len);
    } else {
      copy_kept(mem, data, len);
    }
    Chunk c;
    c.mem = mem;
    c.small = small;
    c.len = len;
    s->kept.push_back(c);
    kept_bytes.fetch_add(held);
    return;
  }
  write_kept(s);
  write_serial(data, len);
}

void unit_boundary();

// Ends the piece of slot s; when s is the head, writes out s and every finished slot after it.
// The head's piece counts as running until its bytes and those behind it are written: no
// thread ends for want of work while a write that may still fail is under way, so a failing
// write ends a process whose threads are all still there.
void finish_slot(Slot* s) {
  std::unique_lock<std::mutex> lock(par_mutex);
  if (head_slot != s && my_spill && my_spill->block_len > 0) {
    // Every byte of a finished slot must be where the head can read it: in the file, or, when
    // the block cannot be written, out through this thread once its slot is the head.
    lock.unlock();
    const bool flushed = spill_flush(my_spill);
    lock.lock();
    if (!flushed) wait_for_head(lock, s);
  }
  if (head_slot != s) {
    running_count--;
    s->state = DONE;
  } else {
    lock.unlock();
    write_kept(s);
    lock.lock();
    Slot* cur = s;
    for (;;) {
      if (cur->next && cur->next->unit_first) unit_boundary();
      head_slot = cur->next;
      delete cur;
      cur = head_slot;
      if (!cur || cur->state != DONE) break;
      lock.unlock();
      write_kept(cur);
      lock.lock();
    }
    running_count--;
    par_head_cv.notify_all();
  }
  if (running_count == 0 && queued_count == 0) par_work_cv.notify_all();
}

// Candidates not yet taken in the loop of frame fr, smallest first, below its bound: the
// count, and the item at position pos of them (pos < count).
int frame_remaining(const ORX_FRAME* fr, int nitems) {
  if (!fr->seg) return std::max(0, std::min(fr->hi, nitems) - (fr->cur + 1));
  int m = 0;
  for (int idx = fr->seg_tail - 1; idx >= fr->seg_head && fr->seg[idx] < fr->hi; idx--) m++;
  return m;
}
int frame_item(const ORX_FRAME* fr, int pos) {
  return fr->seg ? fr->seg[fr->seg_tail - 1 - pos] : fr->cur + 1 + pos;
}

// Set while a thread builds a piece to hand over.
std::atomic<bool> split_busy{false};

void split_piece();

// The guide's split: see the head comment. Every thread that polls sees the same waiting thread;
// one at a time builds a piece for it, and the others go on with their own work rather than
// build pieces of their own and queue up on the lock, only to find the waiting thread served.
// They look again at their next poll, so a second waiting thread is served by the next one.
void split_work() {
  if (split_busy.load(std::memory_order_relaxed) ||
      split_busy.exchange(true, std::memory_order_acquire)) {
    return;
  }
  split_piece();
  split_busy.store(false, std::memory_order_release);
}

void split_piece() {
  ORX_GUIDE* g = ORX_guide;
  for (int d = g->k; d <= g->depth; d++) {
    ORX_FRAME* fr = &g->frames[d];
    const int m = frame_remaining(fr, g->nitems);
    if (m == 0) continue;
    const int from = frame_item(fr, m / 2);
    // Without the memory for a new piece the work simply stays with this thread, which then
    // stops offering splits: trying again at every poll would only slow it down.
    // The pending entries of the levels at depths 1 .. d, the segments of frames 1 .. d: each
    // ends where the next level's starts, the innermost at the list's tail.
    const int* pending = ORX_pending.q;
    const int* pending_value = pending + g->nitems;
    const int entries = d > 0 ? ORX_pending.tail - g->frames[1].base : 0;
    Slot* ns = new (std::nothrow) Slot;
    if (ns) {
      try {
        ns->path.reserve(static_cast<size_t>(d));
        ns->seed.reserve(2 * static_cast<size_t>(entries));
        ns->seed_at.reserve(static_cast<size_t>(d) + 2);
      } catch (const std::bad_alloc&) {
        delete ns;
        ns = nullptr;
      }
    }
    if (!ns) {
      g->want = &never_want;
      return;
    }
    for (int j = 0; j < d; j++) ns->path.push_back(g->frames[j].cur);
    ns->seed_at.push_back(0);
    ns->seed_at.push_back(0);
    for (int j = 1; j <= d; j++) {
      const int end = j < g->depth ? g->frames[j + 1].base : ORX_pending.tail;
      for (int at = g->frames[j].base; at < end; at++) {
        ns->seed.push_back(pending[at]);
        ns->seed.push_back(pending_value[pending[at]]);
      }
      ns->seed_at.push_back(static_cast<int>(ns->seed.size() / 2));
    }
    ns->skip_below = fr->cur;
    std::lock_guard<std::mutex> lock(par_mutex);
    if (idle_count <= queued_count) {  // another thread has served the waiting ones
      delete ns;
      return;
    }
    ns->lo = from;
    ns->hi = fr->hi;
    fr->hi = from;
    ns->next = my_slot->next;
    my_slot->next = ns;
    queued_count++;
    update_want();
    par_work_cv.notify_one();
    return;
  }
}

// The walk (large search; see ORX_WALK). The threads take the first-level items one at a time,
// in order (item_source). A thread whose item's count weighs it heavy walks it: it searches the
// item's top levels itself and queues the light subtrees it meets, a run of consecutive
// candidates at a time, as pieces that start where the serial run enters them. A run's slot goes
// right after the walk's slot, and the walk goes on in a new slot after the run, so the slots
// stay in serial order; the threads take the first queued slot, so they work side by side just
// behind the walks, and the output waiting for the head stays small where splitting running
// pieces in halves would leave most of it waiting far ahead. A run reads the walk's copy of its
// loop's database (a hold), one per loop, given back by the last run out.

// A loop's database as the walk found it, shared by the pieces carved from the loop, with the
// occurrence lists and counts of the loop's candidates not taken when the first piece was made
// (no later step of the loop changes them): candidate c's list is occ[at[c] .. at[c + 1])
// (empty for the other items), its count heads[c]. All of it is one mapped block, given back
// whole by the last piece out: the walk goes on with its own copy, which it frees as ever, so
// that no heap keeps the memory of a database that lives on in the pieces.
struct DbHold {
  std::atomic<int> refs{1};
  ARY db;
  const int* occ;
  const int* at;
  const int* heads;
  void* block;
  size_t block_len;
};

// Bytes of all holds at a time, and their bound: a walk that would exceed it searches the
// candidate itself. It keeps the memory of the pieces queued ahead of the threads bounded.
std::atomic<size_t> hold_bytes{0};
size_t hold_max = PAR_WALK_HOLD_MAX;

// The hold of the loop of frame fr (level item x) at its candidate f; the candidates not taken
// yet are f and those on the loop's segment. Throws std::bad_alloc without the memory.
DbHold* make_hold(const ORX_FRAME* fr, int x, int f) {
  const ARY& src = *fr->db;
  const QUEUE* recs = ORX_recs(&src);
  size_t item_ints = 0;
  for (int t = 0; t < src.used; t++) item_ints += static_cast<size_t>(recs[t].tail) + 1;
  size_t occ_ints = static_cast<size_t>(ORX_occ_rec(f)->tail);
  for (int idx = fr->seg_head; idx < fr->seg_tail; idx++) {
    occ_ints += static_cast<size_t>(ORX_occ_rec(fr->seg[idx])->tail);
  }
  const size_t xs = static_cast<size_t>(x);
  const size_t records = static_cast<size_t>(src.used);
  const size_t len = sizeof(QUEUE) * records + sizeof(int) * (item_ints + occ_ints + 2 * xs + 1);
  if (hold_bytes.fetch_add(len, std::memory_order_relaxed) + len > hold_max) {
    hold_bytes.fetch_sub(len, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  void* block = PAGES_map(len);
  if (!block) {
    hold_bytes.fetch_sub(len, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  DbHold* h = new (std::nothrow) DbHold;
  if (!h) {
    PAGES_unmap(block, len);
    hold_bytes.fetch_sub(len, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  h->block = block;
  h->block_len = len;
  QUEUE* out = static_cast<QUEUE*>(block);
  int* items = reinterpret_cast<int*>(out + records);
  for (size_t t = 0; t < records; t++) {
    out[t] = recs[t];
    out[t].q = items;
    // The list and its sentinel.
    memcpy(items, recs[t].q, sizeof(int) * (static_cast<size_t>(recs[t].tail) + 1));
    items += recs[t].tail + 1;
  }
  h->db = src;
  h->db.h = out;
  h->db.cap = src.used;
  int* occ = items;
  int* at = occ + occ_ints;
  int* heads = at + xs + 1;
  // In increasing order: f, then the segment from its tail (the smallest) on.
  int next = 0;
  int pos = 0;
  for (int idx = fr->seg_tail; idx >= fr->seg_head; idx--) {
    const int c = idx == fr->seg_tail ? f : fr->seg[idx];
    const QUEUE* o = ORX_occ_rec(c);
    while (next <= c) at[next++] = pos;
    memcpy(occ + pos, o->q, sizeof(int) * static_cast<size_t>(o->tail));
    pos += o->tail;
    heads[c] = o->head;
  }
  while (next <= x) at[next++] = pos;
  h->occ = occ;
  h->at = at;
  h->heads = heads;
  return h;
}

void walk_release(void* h) {
  DbHold* d = static_cast<DbHold*>(h);
  if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    PAGES_unmap(d->block, d->block_len);
    hold_bytes.fetch_sub(d->block_len, std::memory_order_relaxed);
    delete d;
  }
}

// The walk's weight of a subtree, in ticks of a 2.6 GHz time-stamp counter: fitted to the measured
// times of the subtrees of chess.dat at 800 below the first level (the log of the time against
// the lower candidates and the log of the pairs counted, 56,000 subtrees; the times spread by a
// factor of 1.7 around it). The lower candidates count at most the counted records' mean length,
// which keeps sparse files (T10I4D100K.dat), whose levels have many candidates and shallow
// subtrees, from weighing heavy.
double walk_weight(int pairs, int j) {
  return exp(5.3 + 0.42 * j + 0.42 * log(pairs + 1.0));
}

// A run is queued once it weighs this much (a candidate weighing more than the walk's light_max
// is walked instead).
double walk_run_weight = PAR_WALK_RUN_WEIGHT;
long long walk_runs = 0;  // under par_mutex: runs queued in this search

void walk_flush(ORX_FRAME* fr);

// The walk starts at a first-level item's level, so every loop it gathers runs in lies below the
// first level and has a database (depth k >= 1).
bool walk_add(ORX_FRAME* fr, int x, int size, int e, int f, double w) {
  ORX_GUIDE* g = ORX_guide;
  const int k = static_cast<int>(fr - g->frames);
  const int n = ORX_nitems;
  Slot* s = static_cast<Slot*>(fr->run);
  try {
    if (!s) {
      s = new Slot;
      try {
        s->walk_next = new Slot;
        for (int d = 0; d < k; d++) s->path.push_back(g->frames[d].cur);
        for (int d = 0; d <= k; d++) s->bases.push_back(g->frames[d].base);
        s->lo = f;
        s->run_x = x;
        s->run_e = e;
        s->itemset.assign(ORX_itemset.q, ORX_itemset.q + size);
        s->pending.assign(ORX_pending.q, ORX_pending.q + ORX_pending.tail);
        for (int i = 0; i < ORX_pending.tail; i++) {
          s->pending_value.push_back(ORX_pending.q[n + ORX_pending.q[i]]);
        }
        if (!fr->hold) fr->hold = make_hold(fr, x, f);
        static_cast<DbHold*>(fr->hold)->refs.fetch_add(1, std::memory_order_relaxed);
        s->hold = fr->hold;
      } catch (const std::bad_alloc&) {
        delete s->walk_next;
        delete s;
        throw;
      }
      fr->run = s;
    }
    // Without the room, the run ends before f, which the walk then searches itself.
    s->cand.push_back(f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s->hi = f + 1;
  s->weight += w;
  if (s->weight >= walk_run_weight) walk_flush(fr);
  return true;
}

void walk_flush(ORX_FRAME* fr) {
  Slot* ns = static_cast<Slot*>(fr->run);
  if (!ns) return;
  fr->run = nullptr;
  // The walk's lines so far belong to its slot, before the run.
  fprint_drain();
  Slot* w = my_slot;
  Slot* w2 = ns->walk_next;
  ns->walk_next = nullptr;
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    w2->state = RUNNING;
    w2->next = w->next;
    ns->next = w2;
    w->next = ns;
    queued_count++;
    running_count++;
    walk_runs++;
    update_want();
    if (sleeping_count > 0) par_work_cv.notify_one();
  }
  finish_slot(w);
  my_slot = w2;
}

// What the walking thread polls meanwhile: it hands out no pieces on demand, which would walk
// down from the first level; its own runs serve the waiting threads.
ORX_TLS const std::atomic<bool>* walk_saved_want = nullptr;

void walk_begin() {
  ORX_GUIDE* g = ORX_guide;
  walk_saved_want = g->want;
  g->want = &never_want;
  std::lock_guard<std::mutex> lock(par_mutex);
  walkers++;
  update_want();
}

void walk_end() {
  ORX_guide->want = walk_saved_want;
  std::lock_guard<std::mutex> lock(par_mutex);
  walkers--;
  update_want();
}

ORX_WALK walk_now = {walk_weight,  PAR_WALK_LIGHT_MAX, walk_add, walk_flush,
                     walk_release, walk_begin,         walk_end};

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

// Releases this thread's own search state; safe on a state made only in part.
void thread_state_release(ORX_GUIDE* g, bool probe_state) {
  const int n = ORX_nitems;
  ORX_guide = nullptr;
  free(g->frames);
  g->frames = nullptr;
  pool_give(fprint_buf);
  fprint_buf = fprint_ptr = nullptr;
  fprint_sink = nullptr;
  if (probe_state) ORX_small_end(false);
  free(TRSACT_shrink_buf);
  TRSACT_shrink_buf = nullptr;
  QUEUE_end(&TRSACT_shrink_queue);
  free(ORX_sc);
  ORX_sc = nullptr;
  free(ORX_ary);
  ORX_ary = nullptr;
  QUEUE_end(&ORX_pending);
  QUEUE_end(&ORX_itemset);
  QUEUE_end(&ORX_cand);
  if (ORX_occ.h && !my_block) {
    for (int i = 0; i < ORX_occ.used && i < n; i++) QUEUE_end(ORX_occ_rec(i));
  }
  free(ORX_occ.h);
  ORX_occ = {nullptr, 0, 0, 0, -1};
  // The records are the prepared ones (shared), the block's start (copied into it) or their own.
  if (ORX_db.h != prepared.db.h && ORX_db.h != my_block) free(ORX_db.h);
  if (my_block) {
    PAGES_unmap(my_block, my_block_len);
    my_block = nullptr;
  }
  ORX_db = {nullptr, 0, 0, 0, -1};
}

// A large search thread's occurrence lists, after its copy of the records, in one block,
// when they fill at least PAR_BLOCK_MIN bytes (none otherwise, or when the block cannot be had):
// the thread gives it back at once as it ends, alongside the others, where lists of their own
// would be given back page by page at the process's end.
constexpr size_t PAR_BLOCK_MIN = size_t{4} << 20;
bool make_block(size_t records) {
  size_t len = sizeof(QUEUE) * records;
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

// Creates this thread's own search state from the prepared one: the records (shared or copied),
// empty occurrence lists with the room of the prepared ones, stacks, marks, counters,
// work areas, probe state and output buffer. A thread that cannot get the memory for it takes no
// part (false, nothing kept): the run goes on with the others, or in the main thread alone,
// and so ends as the one-thread run would.
bool thread_state_begin(ORX_GUIDE* g) {
  const int n = ORX_nitems;
  const size_t items = n > 0 ? static_cast<size_t>(n) : 1;
  const ARY& db = prepared.db;
  ORX_db = db;
  ORX_db.cap = db.used;
  // The small search only reads the records (its rings live in ORX_ring_next), so its threads
  // share them; the large search's threads get copies of their own.
  const bool shared_records = prepared.small;
  const size_t records = shared_records ? 0 : static_cast<size_t>(db.used > 0 ? db.used : 1);
  // The small search's lists are the prepared ones at the first level and on its list stack
  // below: a thread of it has no list of its own.
  const bool own_lists = !prepared.small;
  char* carve = own_lists && make_block(records) ? my_block : nullptr;
  if (shared_records) {
    ORX_db.h = db.h;
  } else {
    ORX_db.h = carve ? carve : malloc(sizeof(QUEUE) * records);
  }
  ORX_occ = {calloc(items, sizeof(QUEUE)), static_cast<int>(sizeof(QUEUE)), n, n, -1};
  bool ok = ORX_db.h && ORX_occ.h;
  if (ok && !shared_records) memcpy(ORX_db.h, db.h, sizeof(QUEUE) * static_cast<size_t>(db.used));
  if (carve) carve += sizeof(QUEUE) * records;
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
       QUEUE_try_init(&ORX_pending, 2 * n + 2);
  if (ok) {
    for (int i = 0; i < n; i++) ORX_pending.q[n + i] = -1;
  }
  ORX_ary = static_cast<int*>(calloc(items, sizeof(int)));
  ORX_sc = static_cast<long long*>(calloc(static_cast<size_t>(n) + 1, sizeof(long long)));
  ORX_maxsize = 0;
  ok = ok && ORX_ary && ORX_sc;
  if (ok) TRSACT_shrink_buf = TRSACT_shurink_try_init(&ORX_db);
  ok = ok && TRSACT_shrink_buf;
  fprint_buf = pool_take();
  fprint_ptr = fprint_buf;
  g->frames = static_cast<ORX_FRAME*>(calloc(static_cast<size_t>(n) + 2, sizeof(ORX_FRAME)));
  ok = ok && fprint_buf && g->frames;
  const bool probe_state = ok && prepared.small && ORX_small_begin_thread();
  if (!ok || (prepared.small && !probe_state)) {
    thread_state_release(g, probe_state);
    return false;
  }
  fprint_sink = slot_sink;
  g->nitems = n;
  g->root_occ = prepared.occ;
  g->want = &want;
  g->split = split_work;
  ORX_guide = g;
  return true;
}

// Folds this thread's counts into the run's and releases its state.
void thread_state_end(ORX_GUIDE* g) {
  const int n = ORX_nitems;
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    for (int s = 0; s <= n; s++) total_sc[static_cast<size_t>(s)] += ORX_sc[s];
    total_maxsize = std::max(total_maxsize, ORX_maxsize);
  }
  thread_state_release(g, prepared.small);
  // Every byte is out once the threads end: each gives back its own scratch file, and the page
  // cache behind it, alongside the others rather than all in a row after them.
  if (my_spill) {
    close(my_spill->fd);
    my_spill->fd = -1;
    free(my_spill->block);
    my_spill->block = nullptr;
  }
}

// Runs a run the walk carved below the first level, entered with the state it hands over.
void run_carved(Slot* s) {
  ORX_GUIDE* g = ORX_guide;
  const int k = g->k;
  for (int d = 0; d < k; d++) {
    g->frames[d].cur = s->path[static_cast<size_t>(d)];
    g->frames[d].base = s->bases[static_cast<size_t>(d)];
  }
  g->depth = k;
  ORX_RUN r;
  DbHold* h = static_cast<DbHold*>(s->hold);
  r.db = &h->db;
  r.x = s->run_x;
  r.itemset = s->itemset.data();
  r.size = static_cast<int>(s->itemset.size());
  r.e = s->run_e;
  r.base = s->bases[static_cast<size_t>(k)];
  r.cand = s->cand.data();
  r.ncand = static_cast<int>(s->cand.size());
  r.occ = h->occ;
  r.occ_at = h->at;
  r.heads = h->heads;
  r.pending = s->pending.data();
  r.pending_value = s->pending_value.data();
  r.pending_len = static_cast<int>(s->pending.size());
  ORX_large_run(&r);
  g->depth = 0;
  walk_release(s->hold);
  s->hold = nullptr;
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
  // The walk ends in a slot of its own, after every run it queued.
  Slot* last = my_slot;
  my_slot = nullptr;
  finish_slot(last);
}

// The end of a range's bytes: every byte before the head's first one is written to the file.
// Called under par_mutex by the thread that holds the head, or while nobody does (empty list).
void unit_boundary() {
  if (units_started == 0 || !units->done) return;
  write_serial_flush();
  units->done(units->ctx);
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
    PAGES_discard_share(pool_region, pool_region_len, i, end_shares);
    PAGES_discard_share(TRSACT_adjmat_block, TRSACT_adjmat_block_len, i, end_shares);
  }
}

void search_loop();

void search_thread() {
  PROG_attach_thread();
  ORX_GUIDE* guide = &my_guide;
  *guide = ORX_GUIDE{};
  {
    std::unique_lock<std::mutex> lock(par_mutex);
    par_work_cv.wait(lock, [] { return threads_started; });
  }
  if (!thread_state_begin(guide)) return;
  {
    std::unique_lock<std::mutex> lock(par_mutex);
    loop_threads++;
    par_work_cv.wait(lock, [] { return prepared_ready; });
  }
  if (prepared.small) ORX_small_marks_thread();
  try {
    search_loop();
  } catch (const std::bad_alloc&) {
    // The machinery's own small allocations; the search's report themselves.
    MSG_memory_error("PAR_run_search", "threads");
  }
  {
    std::lock_guard<std::mutex> lock(par_mutex);
    loop_threads--;
  }
  // The loop ends only once no piece runs or waits anywhere, and none can come: every byte is
  // written, and no thread reads the shared blocks again.
  give_back_shares();
  thread_state_end(guide);
}

// Takes and runs pieces until no work is left anywhere.
void search_loop() {
  std::unique_lock<std::mutex> lock(par_mutex);
  for (;;) {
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
    par_work_cv.wait(lock);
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

// The shared state every search thread reads beyond the records and lists: the probe's bitmaps
// and tables, the first level's counts.
void make_shared_state() {
  if (prepared.small) {
    ORX_small_begin();
  } else {
    ORX_large_begin();
  }
}

// The whole search on the main thread, on the shared state made and changed by no thread.
void search_alone() {
  if (prepared.small) {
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
  kept_max = std::min(std::max(static_cast<size_t>(threads) * db_bytes, PAR_KEPT_MIN), PAR_KEPT_MAX);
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
  walkers = 0;
  walk_runs = 0;
  loop_threads = head_waiters = 0;
  hold_bytes.store(0);
  update_want();
  end_shares = threads;
  end_shares_taken.store(0);
  MSG_set_threaded(true);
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
  for (std::thread& th : pool) th.join();
  MSG_set_threaded(false);
  if (units && !items) {
    // No search thread could start, and the ranges' bytes cannot come in their order without one.
    if (!units_over) MSG_memory_error("PAR_run_units", "threads");
    // The last range ends with the run.
    unit_boundary();
  }
  const bool untouched =
      items ? units_started == 0 : head_slot && head_slot->state == QUEUED && !head_slot->next;
  pool_release();
  for (Spill* sp : spills) {
    if (sp->fd >= 0) close(sp->fd);
    free(sp->block);
    delete sp;
  }
  spills.clear();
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

void PAR_init_threads() {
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

void PAR_set_walk(double light_max, double run_weight, size_t hold_bytes_max) {
  walk_now.light_max = light_max;
  walk_run_weight = run_weight;
  hold_max = hold_bytes_max;
}

long long PAR_walk_runs() { return walk_runs; }

void PAR_run_units(const PAR_UNITS* source) {
  units = source;
  if (!run_shared(std::max(par_threads, 1))) MSG_memory_error("PAR_run_units", "threads");
  units = nullptr;
}
