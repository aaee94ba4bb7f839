// The ordered output of the threads: the slots' bytes leave in serial order, the head's as they
// come, the others' kept in memory (buffers of a pool) or in a scratch file of their thread until
// their slot becomes the head (see the head comment of parallel.cpp).
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "containers/msg.h"
#include "containers/pages.h"
#include "output/output.h"
#include "search/poll.h"
#include "threads/machinery.h"
#include "threads/stats.h"

namespace par {

// Spilled bytes reach the scratch file in blocks of this size, written at offsets that are
// multiples of it: the page cache then holds them in large pages, which take far less time to
// fill and, when the file is closed, to give back than pages of one output buffer each.
static constexpr size_t SPILL_BLOCK = size_t{1} << 18;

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

size_t kept_max = PAR_KEPT_MIN;
static std::atomic<size_t> kept_bytes{0};  // kept in memory by all slots

// The scratch files, one per thread that needed one; closed after the run.
static std::mutex spill_mutex;
static std::vector<Spill*> spills;

std::vector<char> staging;
// Also the head's: room to read spilled bytes back, SPILL_READ_LEN bytes, made with the first
// scratch file (under spill_mutex; no byte is spilled without it) and touched only when spilled
// bytes come back.
static constexpr size_t SPILL_READ_LEN = size_t{1} << 20;
static std::unique_ptr<char[]> spill_read_buf;

// Per thread: its scratch file (none until needed), and whether creating one failed.
static ORX_TLS Spill* my_spill = nullptr;
static ORX_TLS bool my_spill_failed = false;

// Gathers data[0, len) into staging, writing it out past the flush mark as the one-thread run's
// buffer would; called by the thread that holds the head.
static void write_serial(const char* data, size_t len) {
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
static bool in_my_block(const Spill* sp, off_t offset) {
  return sp == my_spill && sp->block_len > 0 && offset >= sp->block_at;
}

// Writes len bytes kept at offset of a scratch file (or still in its owner's block): a run longer
// than one gathered buffer (which the staging would not hold back for the close) goes from file to
// file in the kernel where it can, after what staging holds; otherwise the bytes are read back in
// pieces of one buffer.
static void write_spilled(Spill* sp, off_t offset, size_t len) {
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
static std::mutex pool_mutex;
static std::vector<char*> pool_free;
static char* pool_region = nullptr;
static size_t pool_region_len = 0;
static size_t pool_region_taken = 0;  // buffers carved from the region so far

static bool in_pool_region(const char* p) {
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
static bool small_chunk(size_t len) { return len < static_cast<size_t>(FPRINT_BUF_SIZE) / 4; }
static size_t chunk_held(bool small, size_t len) {
  return small ? len : static_cast<size_t>(FPRINT_BUF_SIZE);
}
static void chunk_give_back(char* mem, bool small) {
  if (small) {
    free(mem);
  } else {
    pool_give(mem);
  }
}

// Writes out what slot s kept; its thread holds the head.
static void write_kept(Slot* s) {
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
static Spill* open_spill() {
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
static bool room_for_chunk(Slot* s) {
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
static bool spill_flush(Spill* sp) {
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
static bool spill_chunk(Slot* s, const char* data, size_t len) {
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
  PAR_STAT_ADD(SPILL_BYTES, static_cast<long long>(len));
  return true;
}

// Waits, under par_mutex, until s is the head. When every thread in the loop waits so, the head
// is a queued slot that none of them can take (a walk's run, queued while they were busy): no
// byte can be written any more, and the run ends for want of the memory the waits stand in for.
static void wait_for_head(std::unique_lock<std::mutex>& lock, Slot* s) {
  PAR_STAT_TIMER(HEAD_WAIT_NS);
  head_waiters++;
  par_head_cv.notify_all();
  par_head_cv.wait(lock, [s] {
    return head_slot == s || head_waiters == loop_threads || stopping.load();
  });
  if (stopping.load()) {
    head_waiters--;
    lock.unlock();
    throw ORX_STOPPED{};
  }
  if (head_slot != s) {
    lock.unlock();
    MSG_memory_error("ORX_output_itemset", "threads");
  }
  head_waiters--;
}

// Waits until s is the head, then writes what it kept and data[0, len): the way out when the
// bytes can be kept neither in memory nor in the scratch file.
static void write_when_head(Slot* s, const char* data, size_t len) {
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
static void copy_kept(char* to, const char* from, size_t len) {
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
    PAR_STAT_ADD(KEPT_BYTES, static_cast<long long>(len));
    return;
  }
  write_kept(s);
  write_serial(data, len);
}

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

void pool_discard_share(int i, int shares) {
  PAGES_discard_share(pool_region, pool_region_len, i, shares);
}

void spill_close_own() {
  if (my_spill) {
    close(my_spill->fd);
    my_spill->fd = -1;
    free(my_spill->block);
    my_spill->block = nullptr;
  }
}

void spill_release_all() {
  for (Spill* sp : spills) {
    if (sp->fd >= 0) close(sp->fd);
    free(sp->block);
    delete sp;
  }
  spills.clear();
  spill_read_buf.reset();
}

void discard_kept(Slot* s) {
  size_t in_memory = 0;
  for (const Chunk& c : s->kept) {
    if (c.spill) continue;  // the scratch files go as a whole
    in_memory += chunk_held(c.small, c.len);
    chunk_give_back(c.mem, c.small);
  }
  kept_bytes.fetch_sub(in_memory);
  std::vector<Chunk>().swap(s->kept);
}

}  // namespace par
