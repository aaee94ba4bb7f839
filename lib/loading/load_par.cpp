// The loading and preparation of a large data file on several threads.
//
// Text. The file is read once into memory (each thread reads its share with pread) and cut at
// line starts into one chunk per part; the bytes after the last newline form no line and take
// part in nothing, as in the one-thread passes. Parts are numbered in file order, and everything
// a part produces lands where the one-thread pass would have put it, so the result does not
// depend on which thread ran which part, nor on how many threads there are.
//
// Counting, dense numbers. Each chunk counts its lines into an array of its own (a number once per
// line, marked by storing ~(count + 1) until the line ends, as the one-thread pass does) and keeps
// each line's distinct numbers, ended by -1, for the loading; the arrays are then added up by
// ranges of numbers. Only numbers below TRSACT_DENSE_FLOOR are taken: for them the one-thread
// pass always grows its array, so the counts, the array's used and the empty TRSACT_big are the
// same by construction.
//
// Counting, sparse numbers (see sorted_counts): each chunk keeps each line's distinct numbers,
// which are then counted bucket by bucket into an array indexed by rank. The renumbering sees the
// counts in increasing order of number either way, so it numbers the items alike.
//
// Loading. Chunk i writes its records into the record slots from (lines of the chunks before i)
// and its lists into the item block from (items + lines of the chunks before i): upper bounds of
// where the one-thread pass puts them, with room for every line of the chunk. A line without a
// frequent item leaves its room unused; the chunks are then moved down in order to close the gaps.
//
// Merging identical transactions. Identical lists are found by a hash of the list and a full
// comparison inside each hash bucket; within a set of identical records (positions ascending) the
// survivor is the one the bucket refinement of TRSACT_merge_same keeps, the first record when the
// length is odd and the last when it is even, and it gets the summed weight. The order by length
// is a counting sort: decreasing length, and within a length decreasing position. The records
// are counted for the occurrence lists as they are copied to their places, and each part fills
// its own stretch of every list, so each list comes out ascending.
//
// Invariant of the thread pool: a job's parts are taken one at a time from a shared counter by the
// caller and every helper; run returns only after every part is done, so nothing of one job
// overlaps the next and everything a part wrote is visible to the caller. A helper that wakes
// late finds the job over (the counter carries the job's number) and takes nothing.
#include "loading/load_par.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "containers/msg.h"
#include "containers/pages.h"
#include "containers/queue.h"
#include "miner/state.h"
#include "loading/refine.h"
#include "loading/trsact.h"

int TRSACT_threads = 1;
size_t TRSACT_par_min_bytes = 1 << 20;
size_t TRSACT_par_part_bytes = 1 << 16;
int TRSACT_par_part_records = 2048;
unsigned TRSACT_par_done = 0;
bool TRSACT_par_sparse_too = false;
bool TRSACT_par_sorted_too = false;

namespace {

// Work below this many elements (counts to add up, lines of counts) is done by the calling thread:
// waking the helpers would cost more.
constexpr long long kSmallWork = 1 << 16;
// Threads beyond this share too little of a loading to pay for their start and their counts.
constexpr long long kMaxParts = 64;

// Waits politely inside a spin loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins before sleeping: the jobs of one loading follow one another within microseconds, and a
// thread that is still awake takes the next job without a trip through the scheduler.
constexpr int kSpins = 1 << 11;

// Threads that run the parts of one job after another.
class work_pool {
 public:
  // Makes room for threads - 1 helpers, which the first job starts: the first helpers work on
  // it while the later ones are being started. Fewer (even none) start when the system refuses
  // more; the caller's thread always takes part, so a job is done whatever the number of helpers.
  // With at_once, the first helper starts now and starts the others, one after another, while
  // the caller goes on: they are there when the first job comes.
  void start(int threads, bool at_once) {
    threads_ = new (std::nothrow) std::thread[threads > 1 ? threads - 1 : 1];
    if (!threads_) return;
    wanted_ = threads - 1;
    if (!at_once || wanted_ == 0) return;
    try {
      threads_[0] = std::thread([this] {
        for (int h = 1; h < wanted_; h++) {
          if (published_.load(std::memory_order_acquire) == ~0u) break;  // stopping
          try {
            threads_[h] = std::thread([this] { helper(); });
          } catch (...) {
            break;
          }
        }
        helper();
      });
      spawner_ = true;
    } catch (...) {
    }
  }

  // Runs job(part) for every part 0 .. parts - 1 and returns when all are done.
  template <class JOB>
  void run(int parts, JOB& job) {
    run_raw(parts, [](void* ctx, int part) { (*static_cast<JOB*>(ctx))(part); }, &job);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    published_.store(~0u, std::memory_order_release);
    wake_.notify_all();
    // In order: a first helper that starts the others is joined before their handles are read.
    for (int h = 0; h < wanted_; h++) {
      if (threads_[h].joinable()) threads_[h].join();
    }
    spawner_ = false;
    delete[] threads_;
    threads_ = nullptr;
    count_ = 0;
    wanted_ = 0;
  }

 private:
  // Takes the next part of job generation gen; false when that job has none left (or is over).
  bool take(uint32_t gen, int parts, int* part) {
    uint64_t v = ticket_.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<uint32_t>(v >> 32) != gen || static_cast<int>(v & 0xFFFFFFFFu) >= parts)
        return false;
      if (ticket_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
        *part = static_cast<int>(v & 0xFFFFFFFFu);
        return true;
      }
    }
  }

  // Runs the parts it can take; the one that finishes the job's last part wakes the caller.
  void work(uint32_t gen, void (*fn)(void*, int), void* ctx, int parts) {
    int part;
    while (take(gen, parts, &part)) {
      fn(ctx, part);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_one();
      }
    }
  }

  void spawn() {
    if (spawner_) return;  // the first helper starts the others
    for (; count_ < wanted_; count_++) {
      try {
        threads_[count_] = std::thread([this] { helper(); });
      } catch (...) {
        wanted_ = count_;
        return;
      }
    }
  }

  void run_raw(int parts, void (*fn)(void*, int), void* ctx) {
    if (wanted_ == 0 || parts <= 1) {
      for (int p = 0; p < parts; p++) fn(ctx, p);
      return;
    }
    uint32_t gen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gen = ++generation_;
      fn_ = fn;
      ctx_ = ctx;
      parts_ = parts;
      done_.store(0, std::memory_order_relaxed);
      ticket_.store(static_cast<uint64_t>(gen) << 32, std::memory_order_release);
    }
    published_.store(gen, std::memory_order_release);
    wake_.notify_all();
    spawn();
    work(gen, fn, ctx, parts);
    for (int i = 0; i < kSpins && done_.load(std::memory_order_acquire) < parts; i++) cpu_relax();
    if (done_.load(std::memory_order_acquire) < parts) {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == parts; });
    }
  }

  void helper() {
    uint32_t seen = 0;
    for (;;) {
      for (int i = 0; i < kSpins && published_.load(std::memory_order_acquire) == seen; i++)
        cpu_relax();
      uint32_t gen;
      void (*fn)(void*, int);
      void* ctx;
      int parts;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        // The job is read with its generation: a newer job replaces all three together.
        gen = generation_;
        fn = fn_;
        ctx = ctx_;
        parts = parts_;
      }
      seen = gen;
      work(gen, fn, ctx, parts);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  uint32_t generation_ = 0;  // the current job; under mutex_
  bool quit_ = false;
  void (*fn_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  int parts_ = 0;
  std::atomic<uint32_t> published_{0};  // generation_, for helpers that spin
  std::atomic<uint64_t> ticket_{0};     // generation << 32 | next part to take
  std::atomic<int> done_{0};            // parts of the current job finished
  std::thread* threads_ = nullptr;
  int count_ = 0;   // helpers started by the caller's thread
  int wanted_ = 0;  // helpers to start
  bool spawner_ = false;  // the first helper starts the others
};

// The range of part p of parts over total elements.
inline long long part_begin(long long total, int p, int parts) { return total * p / parts; }

// One chunk of the text: its lines, its counts and where its records go.
struct chunk {
  size_t begin = 0, end = 0;  // bytes begin .. end - 1: complete lines
  int* cnt = nullptr;         // per number: lines holding it (later: the line that stored it)
  int m = 0;                  // largest number seen plus 1
  int* raw = nullptr;         // the lines as numbers: each line's distinct numbers, then -1
  long long raw_len = 0;
  long long lines = 0;    // newlines
  long long numbers = 0;  // distinct numbers over the lines, once per line (sorted counting)
  long long items = 0;    // frequent items over the lines, once per line
  long long item_at = 0;  // first int of the chunk's room in the item block
  long long rec_at = 0;   // first record slot of the chunk's room
  long long recs = 0;     // records made
  long long p_end = 0;    // int after the chunk's last list
  bool failed = false;
};

// What the threaded routines keep from one to the next.
// Scratch memory, all of it from one zeroed block that the calling thread makes once and that
// goes back to the system only after the helpers have stopped: helpers allocate nothing (a
// helper's first allocation sets up a malloc arena), and every change to the address space
// stalls all threads of the process, the more so the more threads it has run on. Pages of the
// block that are never used are never touched. A piece the block cannot hold comes from malloc
// and is kept until the end as well.
struct scratch {
  char* base = nullptr;
  size_t cap = 0;
  size_t used = 0;
  void* extra[16] = {};
  int nextra = 0;

  bool make(size_t bytes) {
    base = static_cast<char*>(calloc(bytes, 1));
    cap = base ? bytes : 0;
    used = 0;
    return base != nullptr;
  }
  // bytes of scratch, 64-byte aligned; not zeroed (except on the block's first use); none when
  // memory runs out.
  void* take(size_t bytes) {
    const size_t at = (used + 63) & ~static_cast<size_t>(63);
    if (base && at <= cap && bytes <= cap - at) {
      used = at + bytes;
      return base + at;
    }
    if (nextra == static_cast<int>(sizeof(extra) / sizeof(extra[0]))) return nullptr;
    void* p = malloc(bytes ? bytes : 1);
    if (p) extra[nextra++] = p;
    return p;
  }
  // Gives back everything taken since used was mark.
  void reset(size_t mark) { used = mark; }
  void release() {
    // Giving back a large block takes long (every page, and every processor that ran a thread
    // of the process); a thread of its own does it while the caller goes on, its pages first, so
    // that the unmapping does not stop the caller's page faults and mappings while they go.
    if (base && cap >= (1u << 20)) {
      try {
        std::thread([block = base, len = cap] {
          PAGES_discard_inside(block, len);
          free(block);
        }).detach();
        base = nullptr;
      } catch (...) {
      }
    }
    free(base);
    base = nullptr;
    cap = used = 0;
    for (int i = 0; i < nextra; i++) free(extra[i]);
    nextra = 0;
  }
};

// The sorted counting, for numbers of any size and spread: every chunk's numbers (once per line)
// are laid out bucket by bucket, a bucket holding a range of numbers (number >> shift), then each
// bucket is sorted and counted on its own. The buckets in order give the distinct numbers in
// increasing order; a number's rank among them is its entry in the count array, so its memory
// follows the numbers the file holds, not the largest of them. When the largest number is below
// TRSACT_DENSE_FLOOR or twice the numbers, an array indexed by number takes the place of the sort
// (each bucket counts its own range of it) and then gives each number its rank directly.
struct sorted_counts {
  bool on = false;
  int shift = 0;
  int buckets = 0;
  long long* start = nullptr;    // buckets + 1: bucket b's numbers are num[start[b] .. start[b + 1])
  long long* rank_at = nullptr;  // buckets + 1: the rank of bucket b's first distinct number
  long long* pos = nullptr;      // parts x buckets: where chunk p's next number of bucket b goes
  int* num = nullptr;  // the numbers by bucket; once counted, a bucket's distinct ones first, ascending
  int* cnt = nullptr;  // beside num: the lines holding each distinct number
  int* number_of_rank = nullptr;  // rank -> number
  int* rank_of = nullptr;  // number -> rank (-1: absent) when the numbers are few enough to index
};

// What the threaded routines keep from one to the next.
struct par_state {
  work_pool* pool = nullptr;
  int parts = 0;
  scratch mem;
  const char* text = nullptr;  // the text read from the file (in mem), or TRSACT_text
  size_t len = 0;              // bytes up to and including the last newline
  chunk* chunks = nullptr;
  size_t loading_end = 0;      // mem in use while loading: the text and the chunks' counts
  long long sum = 0;           // frequent items loaded
  int occ_parts = 0;
  int* occ_at = nullptr;  // occ_parts x n: where a part's next position goes in an item's list
  int* occ_weight = nullptr;  // occ_parts x n: the weight of the part's records holding an item
  bool occ_counted = false;   // occ_at and occ_weight hold the parts' counts
  int* raw = nullptr;     // one int per byte of text: a chunk's numbers start at its first byte
  sorted_counts sorted;   // the sorted counting, when it counted
};

par_state G;

void free_chunks() {
  delete[] G.chunks;
  G.chunks = nullptr;
}

void free_text() {
  G.sorted = sorted_counts();
  G.raw = nullptr;
  G.text = nullptr;
  G.len = 0;
}

// Distinct numbers of one line kept to unmark them when it ends; a line with more is unmarked
// by reading its bytes again.
constexpr int kLineKeep = 1024;

// Unmarks the counts of the numbers in text[from .. to), all below TRSACT_DENSE_FLOOR.
void unmark_line(int* cnt, const char* text, size_t from, size_t to) {
  int value = 0;
  bool digits = false;
  for (size_t i = from; i <= to; i++) {
    const unsigned d =
        i < to ? static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0' : 10u;
    if (d <= 9) {
      value = value * 10 + static_cast<int>(d);
      digits = true;
      continue;
    }
    if (digits && cnt[value] < 0) cnt[value] = ~cnt[value];
    value = 0;
    digits = false;
  }
}

// Counts the lines of c, each number once per line; fails on a number of TRSACT_DENSE_FLOOR or
// more.
void count_chunk(chunk* c, const char* text) {
  int* cnt = c->cnt;
  // A line of b bytes holds fewer than b numbers, so the numbers and the line ends of the chunk
  // fit the chunk's bytes' worth of ints.
  int* raw = c->raw;
  long long nraw = 0;
  int line[kLineKeep];
  int nline = 0;
  bool kept_all = true;
  size_t line_start = c->begin;
  int value = 0;
  bool digits = false;
  int m = 0;
  long long lines = 0;
  for (size_t i = c->begin; i < c->end; i++) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (d <= 9) {
      // value stays below TRSACT_DENSE_FLOOR, so value * 10 + 9 is far inside an int.
      value = value * 10 + static_cast<int>(d);
      if (value >= TRSACT_DENSE_FLOOR) {
        c->failed = true;
        return;
      }
      digits = true;
      continue;
    }
    if (digits) {
      const int x = value;
      value = 0;
      digits = false;
      if (x >= m) m = x + 1;
      if (cnt[x] >= 0) {
        cnt[x] = ~(cnt[x] + 1);
        raw[nraw++] = x;
        if (nline < kLineKeep) {
          line[nline++] = x;
        } else {
          kept_all = false;
        }
      }
    }
    if (text[i] == '\n') {
      if (kept_all) {
        for (int j = 0; j < nline; j++) cnt[line[j]] = ~cnt[line[j]];
      } else {
        unmark_line(cnt, text, line_start, i);
      }
      nline = 0;
      kept_all = true;
      line_start = i + 1;
      lines++;
      raw[nraw++] = -1;
    }
  }
  c->m = m;
  c->lines = lines;
  c->raw_len = nraw;
}

// Reads the lines of c into its raw numbers for the sorted counting: each line's distinct numbers
// (ascending; a repeat is kept once, as the one-thread pass counts it once), then -1. Fails on a
// number outside the int range (the one-thread pass reports it).
void parse_chunk(chunk* c, const char* text) {
  int* raw = c->raw;  // entries never outnumber the bytes: a number takes a digit and an end
  long long nraw = 0, line_at = 0, numbers = 0, lines = 0;
  long long value = 0;
  bool digits = false;
  int largest = -1;
  for (size_t i = c->begin; i < c->end; i++) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (d <= 9) {
      value = value * 10 + d;
      if (value > INT_MAX) value = INT_MAX;  // stays far inside 64 bits
      digits = true;
      continue;
    }
    if (digits) {
      if (value >= INT_MAX) {
        c->failed = true;
        return;
      }
      const int x = static_cast<int>(value);
      raw[nraw++] = x;
      if (x > largest) largest = x;
      value = 0;
      digits = false;
    }
    if (text[i] == '\n') {
      if (nraw - line_at > 1) {
        std::sort(raw + line_at, raw + nraw);
        nraw = std::unique(raw + line_at, raw + nraw) - raw;
      }
      numbers += nraw - line_at;
      raw[nraw++] = -1;
      line_at = nraw;
      lines++;
    }
  }
  c->m = largest + 1;
  c->lines = lines;
  c->numbers = numbers;
  c->raw_len = nraw;
}

// The start of the line holding byte at - 1, moved on to the next line start: the cut between
// two chunks. Cuts grow with at and never pass the end of the last complete line.
size_t line_cut(size_t at) {
  if (at == 0) return 0;
  if (at >= G.len) return G.len;
  const void* nl = memchr(G.text + at - 1, '\n', G.len - (at - 1));
  return static_cast<size_t>(static_cast<const char*>(nl) - G.text) + 1;  // text[len - 1] is '\n'
}

// Maps the pages of bytes .. bytes + size in one call, where the system can: cheaper than a fault
// per page while a read fills them (a hint only; the read faults in what it leaves).
void prefault(char* bytes, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + size) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  (void)size;
#endif
}

// Reads the whole file into own on the pool, each part mapping its own pages first, so that the
// pages come in on the helpers; false on a read error or a file that shrank.
bool read_text(int fd, size_t size, char* own) {
  const int parts = G.parts;
  bool* bad = new (std::nothrow) bool[static_cast<size_t>(parts)]();
  if (!bad) return false;
  auto job = [&](int p) {
    size_t at = static_cast<size_t>(part_begin(static_cast<long long>(size), p, parts));
    const size_t end = static_cast<size_t>(part_begin(static_cast<long long>(size), p + 1, parts));
    prefault(own + at, end - at);
    while (at < end) {
      const ssize_t got = pread(fd, own + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        bad[p] = true;
        return;
      }
      at += static_cast<size_t>(got);
    }
  };
  G.pool->run(parts, job);
  bool ok = true;
  for (int p = 0; p < parts; p++) ok = ok && !bad[p];
  delete[] bad;
  return ok;
}

void stop_pool() {
  if (!G.pool) return;
  G.pool->stop();
  delete G.pool;
  G.pool = nullptr;
}

bool start_pool(int parts, bool at_once) {
  G.pool = new (std::nothrow) work_pool;
  if (!G.pool) return false;
  G.pool->start(parts, at_once);
  G.parts = parts;
  return true;
}

// Whether counts per chunk pay: a chunk's array is touched wherever its numbers fall, so the
// numbers must be dense enough that parts arrays of counts stay below the numbers to count. The
// first bytes of the text tell: their largest number and how many numbers they hold, scaled to
// the whole text. Sparse numbers (ids of a large graph) take the sorted counting.
bool dense_enough(const char* text, size_t sample, size_t len, int parts) {
  long long numbers = 0, largest = 0, value = 0;
  bool digits = false;
  for (size_t i = 0; i < sample; i++) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (d <= 9) {
      value = value * 10 + d;
      if (value >= TRSACT_DENSE_FLOOR) value = TRSACT_DENSE_FLOOR;  // the count decides then
      digits = true;
      continue;
    }
    if (digits) {
      numbers++;
      if (value > largest) largest = value;
    }
    value = 0;
    digits = false;
  }
  if (sample == 0) return true;
  const long double estimate = static_cast<long double>(numbers) * len / sample;
  return static_cast<long double>(parts) * (largest + 1) <= estimate;
}

// Under an address-space limit, whether the threaded loading of size bytes on parts threads fits
// with room to spare: its scratch (the text when it reads it, the numbers, the counters) and the
// helpers' stacks (which the C library keeps mapped after the helpers end, for later threads) are
// held until the preparation ends, beside everything the one-thread passes make (about eight
// times the text at most), so the loading takes the threads only when twice its own part and
// that fit in what is left. The counts per chunk take an array per thread, the sorted counting
// two ints per number (at most 4 bytes of the text's worth each). Without a limit: always.
bool room_to_load(size_t size, bool reads_text, int parts, bool sorted) {
  const size_t room = PAGES_address_room();
  if (room == SIZE_MAX) return true;
  if (size > room / 16) return false;
  const size_t n = static_cast<size_t>(parts);
  const size_t array = static_cast<size_t>(TRSACT_DENSE_FLOOR) * sizeof(int);
  const size_t counts = sorted ? 4 * size + array + (1u << 20) : n * array;
  const size_t own = (reads_text ? size : 0) + 4 * size + counts + n * PAGES_thread_stack();
  return own <= (room - 8 * size) / 2;
}

// Gives up a threaded count: everything it made goes.
bool count_fails() {
  TRSACT_par_stop();
  return false;
}

// The sorted counting over the text read into G (see sorted_counts): creates C, indexed by rank,
// and *lines. false: C not made (the caller gives up).
bool count_sorted(ARY* C, int* lines) {
  sorted_counts& S = G.sorted;
  auto parse_job = [](int p) { parse_chunk(&G.chunks[p], G.text); };
  G.pool->run(G.parts, parse_job);
  long long total_lines = 0, numbers = 0;
  int m = 0;
  for (int p = 0; p < G.parts; p++) {
    const chunk& c = G.chunks[p];
    if (c.failed) return false;
    total_lines += c.lines;
    numbers += c.numbers;
    if (c.m > m) m = c.m;
  }
  // Near the int range the one-thread pass decides (and reports); so it does for a support that
  // makes every number up to the largest an item, counted or not.
  if (total_lines >= INT_MAX - 4 || ORX_min_sup <= 0) return false;
  // Buckets by the numbers' high bits: eight per thread, so that uneven ones still share out.
  int shift = 0;
  while (m > 0 && ((static_cast<long long>(m) - 1) >> shift) >= 8LL * G.parts) shift++;
  const int buckets = m > 0 ? static_cast<int>((static_cast<long long>(m) - 1) >> shift) + 1 : 1;
  const size_t cells = static_cast<size_t>(G.parts) * static_cast<size_t>(buckets);
  S.start = static_cast<long long*>(G.mem.take((buckets + 1) * sizeof(long long)));
  S.rank_at = static_cast<long long*>(G.mem.take((buckets + 1) * sizeof(long long)));
  S.pos = static_cast<long long*>(G.mem.take(cells * sizeof(long long)));
  S.num = static_cast<int*>(G.mem.take(static_cast<size_t>(numbers) * sizeof(int)));
  S.cnt = static_cast<int*>(G.mem.take(static_cast<size_t>(numbers) * sizeof(int)));
  if (!S.start || !S.rank_at || !S.pos || !S.num || !S.cnt) return false;
  if (m <= TRSACT_DENSE_FLOOR || m <= 2 * numbers) {
    S.rank_of = static_cast<int*>(G.mem.take((m > 0 ? static_cast<size_t>(m) : 1) * sizeof(int)));
    if (!S.rank_of) return false;
  }
  S.shift = shift;
  S.buckets = buckets;
  // Chunk p's numbers per bucket, then where they go: bucket by bucket, chunk by chunk within it.
  auto histogram_job = [](int p) {
    const chunk& c = G.chunks[p];
    long long* h = G.sorted.pos + static_cast<size_t>(p) * G.sorted.buckets;
    for (int b = 0; b < G.sorted.buckets; b++) h[b] = 0;
    for (long long j = 0; j < c.raw_len; j++) {
      if (c.raw[j] >= 0) h[c.raw[j] >> G.sorted.shift]++;
    }
  };
  G.pool->run(G.parts, histogram_job);
  long long at = 0;
  for (int b = 0; b < buckets; b++) {
    S.start[b] = at;
    for (int p = 0; p < G.parts; p++) {
      long long& h = S.pos[static_cast<size_t>(p) * buckets + b];
      const long long count = h;
      h = at;
      at += count;
    }
  }
  S.start[buckets] = at;
  auto scatter_job = [](int p) {
    const chunk& c = G.chunks[p];
    long long* to = G.sorted.pos + static_cast<size_t>(p) * G.sorted.buckets;
    for (long long j = 0; j < c.raw_len; j++) {
      const int x = c.raw[j];
      if (x >= 0) G.sorted.num[to[x >> G.sorted.shift]++] = x;
    }
  };
  G.pool->run(G.parts, scatter_job);
  // Each bucket sorted and counted in place: its distinct numbers move to its front (d <= i),
  // their counts beside them. rank_at holds a bucket's distinct count until the sums below.
  auto bucket_job = [m](int b) {
    sorted_counts& T = G.sorted;
    int* seg = T.num + T.start[b];
    int* cnt = T.cnt + T.start[b];
    const long long len = T.start[b + 1] - T.start[b];
    if (T.rank_of) {
      // The bucket's range of the array counts its numbers, which then come out ascending.
      const int lo = b << T.shift;
      const int hi = static_cast<int>(std::min<long long>(m, (static_cast<long long>(b) + 1) << T.shift));
      int* count = T.rank_of;
      for (int x = lo; x < hi; x++) count[x] = 0;
      for (long long i = 0; i < len; i++) count[seg[i]]++;
      long long d = 0;
      for (int x = lo; x < hi; x++) {
        if (count[x] == 0) continue;
        seg[d] = x;
        cnt[d] = count[x];
        d++;
      }
      T.rank_at[b] = d;
      return;
    }
    std::sort(seg, seg + len);
    long long d = 0;
    for (long long i = 0; i < len; i++) {
      if (d > 0 && seg[d - 1] == seg[i]) {
        cnt[d - 1]++;
      } else {
        seg[d] = seg[i];
        cnt[d] = 1;
        d++;
      }
    }
    T.rank_at[b] = d;
  };
  G.pool->run(buckets, bucket_job);
  long long ranks = 0;
  for (int b = 0; b < buckets; b++) {
    const long long d = S.rank_at[b];
    S.rank_at[b] = ranks;
    ranks += d;
  }
  S.rank_at[buckets] = ranks;
  if (ranks >= INT_MAX) return false;
  int* count_of = static_cast<int*>(malloc((ranks > 0 ? static_cast<size_t>(ranks) : 1) * sizeof(int)));
  S.number_of_rank = static_cast<int*>(G.mem.take((ranks > 0 ? static_cast<size_t>(ranks) : 1) * sizeof(int)));
  if (!count_of || !S.number_of_rank) {
    free(count_of);
    return false;
  }
  auto copy_job = [count_of](int b) {
    const sorted_counts& T = G.sorted;
    const long long from = T.start[b], to = T.rank_at[b], d = T.rank_at[b + 1] - T.rank_at[b];
    memcpy(count_of + to, T.cnt + from, static_cast<size_t>(d) * sizeof(int));
    memcpy(T.number_of_rank + to, T.num + from, static_cast<size_t>(d) * sizeof(int));
    if (T.rank_of) {
      for (long long j = 0; j < d; j++) T.rank_of[T.num[from + j]] = static_cast<int>(to + j);
    }
  };
  G.pool->run(buckets, copy_job);
  NUMTAB_end(&TRSACT_big);
  ARY_init(C, static_cast<int>(sizeof(int)));
  C->h = count_of;
  C->used = static_cast<int>(ranks);
  C->cap = static_cast<int>(ranks);
  *lines = static_cast<int>(total_lines);
  S.on = true;
  G.loading_end = G.mem.used;
  TRSACT_par_done |= TRSACT_PAR_SORTED;
  return true;
}

}  // namespace

bool TRSACT_par_count(const char* path, ARY* C, int* lines) {
  TRSACT_par_stop();
  TRSACT_par_done = 0;
  if (TRSACT_threads <= 1) return false;
  int fd = -1;
  size_t size;
  if (TRSACT_text) {
    size = TRSACT_text_len;
  } else {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      close(fd);
      return false;
    }
    size = static_cast<size_t>(st.st_size);
  }
  if (size < TRSACT_par_min_bytes || size / TRSACT_par_part_bytes + 1 < 2) {
    if (fd >= 0) close(fd);
    return false;
  }
  long long parts = static_cast<long long>(size / TRSACT_par_part_bytes) + 1;
  if (parts > TRSACT_threads) parts = TRSACT_threads;
  if (parts > kMaxParts) parts = kMaxParts;
  // The helpers start now, while the first bytes tell whether the numbers are dense enough;
  // for sparse numbers they stop again.
  if (!room_to_load(size, fd >= 0, static_cast<int>(parts), false) ||
      !start_pool(static_cast<int>(parts), true)) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool sorted = TRSACT_par_sorted_too;
  if (!sorted && !TRSACT_par_sparse_too) {
    const size_t want = size < (1u << 18) ? size : (1u << 18);
    bool dense = false;
    if (fd < 0) {
      dense = dense_enough(TRSACT_text, want, size, static_cast<int>(parts));
    } else if (char* sample = static_cast<char*>(malloc(want))) {
      size_t got = 0;
      while (got < want) {
        const ssize_t r = pread(fd, sample + got, want - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      dense = got == want && dense_enough(sample, want, size, static_cast<int>(parts));
      free(sample);
    }
    sorted = !dense;
  }
  if (sorted && !room_to_load(size, fd >= 0, static_cast<int>(parts), true)) {
    if (fd >= 0) close(fd);
    return count_fails();
  }
  // The text, then one array of counts per chunk, or the sorted counting's numbers and counts
  // (fewer numbers than half the bytes, each number a digit and an end) with room for its tables.
  const size_t text_bytes = fd >= 0 ? (size + 63) & ~static_cast<size_t>(63) : 0;
  const size_t count_bytes = static_cast<size_t>(TRSACT_DENSE_FLOOR) * sizeof(int);
  const size_t raw_bytes = (size + 63) / 64 * 64 * sizeof(int);
  const size_t counts_bytes =
      sorted ? raw_bytes + count_bytes + (1u << 20) : static_cast<size_t>(G.parts) * count_bytes;
  if (size > (SIZE_MAX - text_bytes) / 8 ||
      !G.mem.make(text_bytes + raw_bytes + counts_bytes)) {
    if (fd >= 0) close(fd);
    return count_fails();
  }
  if (fd >= 0) {
    char* own = static_cast<char*>(G.mem.take(size));
    const bool read = read_text(fd, size, own);
    close(fd);
    if (!read) return count_fails();
    G.text = own;
  } else {
    G.text = TRSACT_text;
  }
  // Bytes after the last newline belong to no line.
  const void* last = size ? memrchr(G.text, '\n', size) : nullptr;
  G.len = last ? static_cast<size_t>(static_cast<const char*>(last) - G.text) + 1 : 0;

  G.chunks = new (std::nothrow) chunk[static_cast<size_t>(G.parts)];
  if (!G.chunks) return count_fails();
  G.raw = static_cast<int*>(G.mem.take(raw_bytes));
  for (int p = 0; p < G.parts; p++) {
    chunk* c = &G.chunks[p];
    c->begin = line_cut(static_cast<size_t>(part_begin(static_cast<long long>(G.len), p, G.parts)));
    c->end = line_cut(static_cast<size_t>(part_begin(static_cast<long long>(G.len), p + 1, G.parts)));
    c->raw = G.raw + c->begin;
  }
  if (sorted) {
    if (!count_sorted(C, lines)) return count_fails();
    return true;
  }
  for (int p = 0; p < G.parts; p++) G.chunks[p].cnt = static_cast<int*>(G.mem.take(count_bytes));
  G.loading_end = G.mem.used;
  auto count_job = [](int p) { count_chunk(&G.chunks[p], G.text); };
  G.pool->run(G.parts, count_job);
  long long total_lines = 0;
  int used = 0;
  bool too_large = false;
  for (int p = 0; p < G.parts; p++) {
    const chunk& c = G.chunks[p];
    too_large = too_large || c.failed;
    total_lines += c.lines;
    if (c.m > used) used = c.m;
  }
  // A number beyond what the chunks' arrays take: the sorted counting reads the text again.
  if (too_large) {
    for (int p = 0; p < G.parts; p++) G.chunks[p].failed = false;
    if (!room_to_load(size, G.text != TRSACT_text, G.parts, true) || !count_sorted(C, lines))
      return count_fails();
    return true;
  }
  // Near the int range the one-thread pass decides (and reports).
  if (total_lines >= INT_MAX - 4) return count_fails();

  int* count_of = nullptr;
  if (used > 0) {
    count_of = static_cast<int*>(malloc(static_cast<size_t>(used) * sizeof(int)));
    if (!count_of) return count_fails();
    auto add_range = [count_of](int lo, int hi) {
      for (int x = lo; x < hi; x++) count_of[x] = 0;
      for (int c = 0; c < G.parts; c++) {
        const int* cnt = G.chunks[c].cnt;
        const int end = hi < G.chunks[c].m ? hi : G.chunks[c].m;
        for (int x = lo; x < end; x++) count_of[x] += cnt[x];
      }
    };
    auto add_job = [&add_range, used](int p) {
      add_range(static_cast<int>(part_begin(used, p, G.parts)),
                static_cast<int>(part_begin(used, p + 1, G.parts)));
    };
    if (static_cast<long long>(used) * G.parts <= kSmallWork) {
      add_range(0, used);
    } else {
      G.pool->run(G.parts, add_job);
    }
  }
  NUMTAB_end(&TRSACT_big);
  ARY_init(C, static_cast<int>(sizeof(int)));
  C->h = count_of;
  C->used = used;
  C->cap = used;
  *lines = static_cast<int>(total_lines);
  return true;
}

namespace {

// Turns the raw numbers of chunk c into item indices (-2 for a number that is not frequent) for
// the sorted counting, and counts its frequent items: a number's rank is found by a binary search
// among its bucket's distinct numbers.
void map_chunk(chunk* c, const int* index_of) {
  const sorted_counts& S = G.sorted;
  long long items = 0;
  int* raw = c->raw;
  for (long long j = 0; j < c->raw_len; j++) {
    const int x = raw[j];
    if (x < 0) continue;
    int item;
    if (S.rank_of) {
      item = index_of[S.rank_of[x]];  // the count saw x, so it has a rank
    } else {
      const int b = x >> S.shift;
      const int* seg = S.num + S.start[b];
      const long long d = S.rank_at[b + 1] - S.rank_at[b];
      const long long at = std::lower_bound(seg, seg + d, x) - seg;  // present: the count saw it
      item = index_of[S.rank_at[b] + at];
    }
    raw[j] = item >= 0 ? item : -2;
    if (item >= 0) items++;
  }
  c->items = items;
}

// Loads the lines of chunk c into its room; fails when anything disagrees with the counts. With
// index_of null, the raw numbers are item indices already (map_chunk).
void load_chunk(chunk* c, const int* index_of, int k, int* ibuf, QUEUE* recs) {
  const long long room_end = c->item_at + c->items + c->lines;
  long long p = c->item_at, start = p, r = c->rec_at;
  const int* raw = c->raw;
  for (long long j = 0; j < c->raw_len; j++) {
    const int x = raw[j];
    if (x != -1) {
      const int item = index_of ? index_of[x] : x;  // x < m: the count of the chunk saw it
      if (item < 0) continue;
      if (p >= room_end) {
        c->failed = true;
        return;
      }
      ibuf[p++] = item;
      continue;
    }
    if (p == start) continue;  // a line without frequent items gives no record
    if (p >= room_end) {
      c->failed = true;
      return;
    }
    const int tail = static_cast<int>(p - start);
    TRSACT_sort_items(ibuf + start, tail);
    QUEUE* rec = recs + r;
    rec->head = 0;
    rec->tail = tail;
    rec->limit = 1;
    rec->q = ibuf + start;
    r++;
    ibuf[p++] = k;
    start = p;
  }
  c->recs = r - c->rec_at;
  c->p_end = p;
}

}  // namespace

bool TRSACT_par_load(const char* path, ARY* C, int k, int sum, int lines, ARY* db) {
  // The one-thread pass's allocations, in its order. Without the memory for them beside the
  // text and the counts, those go with the threads, and the one-thread pass reads the file (or
  // the mapped text) again: the counts are its own, so it loads the same records, and a failure
  // there ends the run with its message, as the one-thread run would end. Counts by rank are not
  // the one-thread pass's: the caller then runs both one-thread passes from the start.
  const bool ranked = G.sorted.on;
  ARY_init(db, static_cast<int>(sizeof(QUEUE)));
  const long long limit = static_cast<long long>(sum) + lines;
  int* ibuf = nullptr;
  if (ARY_try_exp(db, lines + 2)) {
    ibuf = static_cast<int*>(malloc(static_cast<size_t>(limit) * sizeof(int) + 16));
  }
  if (!ibuf) {
    ARY_end(db);
    TRSACT_par_stop();
    if (ranked) return false;
    TRSACT_load_pass(path, C, k, sum, lines, db);
    return true;
  }
  QUEUE* recs = ORX_recs(db);
  recs[0].q = ibuf;
  const int* index_of = static_cast<const int*>(C->h);

  // The frequent items of each chunk, from its counts (or, counted by rank, from its numbers,
  // which become item indices on the way).
  auto items_job = [index_of](int p) {
    chunk* c = &G.chunks[p];
    long long items = 0;
    for (int x = 0; x < c->m; x++) {
      if (index_of[x] >= 0) items += c->cnt[x];
    }
    c->items = items;
  };
  auto map_job = [index_of](int p) { map_chunk(&G.chunks[p], index_of); };
  long long counted = 0;
  for (int p = 0; p < G.parts; p++) counted += G.chunks[p].m;
  if (ranked) {
    G.pool->run(G.parts, map_job);
  } else if (counted <= kSmallWork) {
    for (int p = 0; p < G.parts; p++) items_job(p);
  } else {
    G.pool->run(G.parts, items_job);
  }
  long long item_at = 0, rec_at = 0, items = 0;
  for (int p = 0; p < G.parts; p++) {
    chunk* c = &G.chunks[p];
    c->item_at = item_at;
    c->rec_at = rec_at;
    item_at += c->items + c->lines;
    rec_at += c->lines;
    items += c->items;
  }
  bool ok = items == sum && item_at == limit && rec_at == lines;
  if (ok) {
    const int* mapping = ranked ? nullptr : index_of;
    auto load_job = [mapping, k, ibuf, recs](int p) {
      load_chunk(&G.chunks[p], mapping, k, ibuf, recs);
    };
    G.pool->run(G.parts, load_job);
    for (int p = 0; p < G.parts; p++) {
      const chunk& c = G.chunks[p];
      ok = ok && !c.failed && c.p_end - c.item_at == c.items + c.recs;
    }
  }
  if (!ok) {
    // Cannot happen while the text stands still; the one-thread pass over the same text decides
    // (after counting it again, when the counts are by rank).
    free(ibuf);
    ARY_end(db);
    if (ranked) {
      TRSACT_par_stop();
      return false;
    }
    const char* saved = TRSACT_text;
    const size_t saved_len = TRSACT_text_len;
    TRSACT_text = G.text;
    TRSACT_text_len = G.len;
    TRSACT_load_pass(path, C, k, sum, lines, db);
    TRSACT_text = saved;
    TRSACT_text_len = saved_len;
    G.sum = sum;
    return true;
  }
  // Close the gaps left by lines without frequent items: chunk by chunk, in order, every chunk
  // moves down (never up), so a move never overwrites what a later chunk still has to move.
  long long at = 0, T = 0;
  bool gaps = false;
  for (int p = 0; p < G.parts; p++) {
    const chunk& c = G.chunks[p];
    gaps = gaps || at != c.item_at || T != c.rec_at;
    at += c.items + c.recs;
    T += c.recs;
  }
  if (gaps) {
    at = 0;
    T = 0;
    for (int p = 0; p < G.parts; p++) {
      const chunk& c = G.chunks[p];
      const long long shift = c.item_at - at;
      if (shift) {
        for (long long r = c.rec_at; r < c.rec_at + c.recs; r++) recs[r].q -= shift;
        memmove(ibuf + at, ibuf + c.item_at, static_cast<size_t>(c.items + c.recs) * sizeof(int));
      }
      if (T != c.rec_at) memmove(recs + T, recs + c.rec_at, static_cast<size_t>(c.recs) * sizeof(QUEUE));
      at += c.items + c.recs;
      T += c.recs;
    }
  }
  recs[T].q = ibuf + at;  // T <= lines < cap - 2, so the slot exists
  TRSACT_par_done |= TRSACT_PAR_LOAD;
  db->used = static_cast<int>(T);
  db->aux = k;
  // The text and the counts go with the threads (TRSACT_par_end): returning memory to the
  // system while they run would stall them all.
  G.sum = sum;
  return true;
}

void TRSACT_par_numbers(int* perm, int k) {
  if (!G.sorted.on) return;
  for (int i = 0; i < k; i++) perm[i] = G.sorted.number_of_rank[perm[i]];
}

namespace {

uint64_t list_hash(const int* q, int len) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(static_cast<uint32_t>(len));
  for (int j = 0; j < len; j++) {
    h ^= static_cast<uint32_t>(q[j]);
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  h ^= h >> 32;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 31;
  return h;
}

bool same_list(const QUEUE& a, const QUEUE& b) {
  return a.tail == b.tail && memcmp(a.q, b.q, static_cast<size_t>(a.tail) * sizeof(int)) == 0;
}

// Scratch of the threaded preparation, released as a whole.
struct prep_scratch {
  uint64_t* hash = nullptr;  // per record
  int* order = nullptr;      // records bucket by bucket, ascending inside each
  uint64_t* order_hash = nullptr;  // their hashes
  int* last = nullptr;       // per place in order: see the grouping
  int* weight = nullptr;
  int* table = nullptr;      // per bucket: 2 x its records of hash slots
  int* table_at = nullptr;     // per bucket: its first slot
  int* bucket_at = nullptr;    // parts x buckets
  int* bucket_count = nullptr;  // parts x buckets
  int* len_hist = nullptr;     // parts x (longest + 1)
  QUEUE* sorted = nullptr;
  int* longest = nullptr;      // per part
  // The pieces live in G.mem from mark on.
  size_t mark = 0;
  void release() { G.mem.reset(mark); }
};

// Marks the sets of identical records: the survivor gets the set's weight, the others 0.
// Part p hashes its records lo .. hi - 1 and lays them out, bucket by bucket and ascending inside
// each, in order[lo .. hi); bucket b of part p starts at bucket_at[p][b] with bucket_count[p][b]
// records. A bucket's records, part by part, are thus in ascending position order.
void merge_weights(QUEUE* recs, int T, int parts, prep_scratch* s, int buckets, int shift) {
  auto hash_job = [=](int p) {
    const int lo = static_cast<int>(part_begin(T, p, parts));
    const int hi = static_cast<int>(part_begin(T, p + 1, parts));
    int* count = s->bucket_count + static_cast<size_t>(p) * buckets;
    int* at = s->bucket_at + static_cast<size_t>(p) * buckets;
    for (int b = 0; b < buckets; b++) count[b] = 0;
    int longest = 0;
    for (int t = lo; t < hi; t++) {
      const uint64_t h = list_hash(recs[t].q, recs[t].tail);
      s->hash[t] = h;
      count[h >> shift]++;
      if (recs[t].tail > longest) longest = recs[t].tail;
    }
    s->longest[p] = longest;
    int next = lo;
    for (int b = 0; b < buckets; b++) {
      at[b] = next;
      next += count[b];
    }
    for (int t = lo; t < hi; t++) {
      const uint64_t h = s->hash[t];
      const int e = at[h >> shift]++;
      s->order[e] = t;
      s->order_hash[e] = h;
    }
    for (int b = 0; b < buckets; b++) at[b] -= count[b];
  };
  G.pool->run(parts, hash_job);
  // Hash slots: twice a bucket's records, the buckets one after another.
  int* table_at = s->table_at;
  int slots_so_far = 0;
  for (int b = 0; b < buckets; b++) {
    table_at[b] = slots_so_far;
    for (int p = 0; p < parts; p++) slots_so_far += 2 * s->bucket_count[static_cast<size_t>(p) * buckets + b];
  }
  auto group_job = [=](int b) {
    const int begin = table_at[b];
    const int end = b + 1 < buckets ? table_at[b + 1] : slots_so_far;
    if (end - begin < 4) return;  // fewer than two records
    // The bucket's records are read in order, with their hashes beside them; a record's list and
    // weight are read only when its hash meets an equal one. last[e] is the last record equal to
    // the set that the record at e in order opens, weight[e] the set's weight once it has two.
    int* table = s->table + begin;
    const uint64_t slots = static_cast<uint64_t>(end - begin);
    for (uint64_t i = 0; i < slots; i++) table[i] = -1;
    for (int p = 0; p < parts; p++) {
      const int from = s->bucket_at[static_cast<size_t>(p) * buckets + b];
      const int to = from + s->bucket_count[static_cast<size_t>(p) * buckets + b];
      for (int e = from; e < to; e++) {
        const uint64_t h = s->order_hash[e];
        uint64_t slot = ((h & 0xFFFFFFFFull) * slots) >> 32;
        for (;;) {
          const int first = table[slot];
          if (first < 0) {
            table[slot] = e;
            s->last[e] = e;
            break;
          }
          if (s->order_hash[first] == h) {
            const int t = s->order[e], f = s->order[first];
            if (same_list(recs[f], recs[t])) {
              if (s->last[first] == first) s->weight[first] = recs[f].limit;
              s->last[first] = e;
              s->weight[first] += recs[t].limit;
              recs[t].limit = 0;
              break;
            }
          }
          if (++slot == slots) slot = 0;
        }
      }
    }
    for (uint64_t i = 0; i < slots; i++) {
      const int first = table[i];
      if (first < 0 || s->last[first] == first) continue;
      const int f = s->order[first];
      // Odd lengths keep the set's first record, even lengths its last.
      if (recs[f].tail % 2 == 1) {
        recs[f].limit = s->weight[first];
      } else {
        recs[f].limit = 0;
        recs[s->order[s->last[first]]].limit = s->weight[first];
      }
    }
  };
  G.pool->run(buckets, group_job);
}

}  // namespace

// Parts for the occurrence lists of T records: each keeps two counters per item, worth it only
// where the lists outweigh them. Below 2: none.
int occ_parts_for(int T) {
  const int n = ORX_nitems;
  if (n <= 0) return 0;
  long long parts = G.sum / (2LL * n);
  if (parts > G.parts) parts = G.parts;
  if (parts > T / TRSACT_par_part_records) parts = T / TRSACT_par_part_records;
  return parts < 2 ? 0 : static_cast<int>(parts);
}

// Takes and clears the counters of P parts; false when memory runs out.
bool occ_take(int P) {
  const size_t cells = static_cast<size_t>(P) * static_cast<size_t>(ORX_nitems);
  G.occ_at = static_cast<int*>(G.mem.take(cells * sizeof(int)));
  G.occ_weight = static_cast<int*>(G.mem.take(cells * sizeof(int)));
  if (!G.occ_at || !G.occ_weight) {
    G.occ_at = G.occ_weight = nullptr;
    return false;
  }
  memset(G.occ_at, 0, cells * sizeof(int));
  memset(G.occ_weight, 0, cells * sizeof(int));
  G.occ_parts = P;
  return true;
}

// Part p of the counting for the occurrence lists: numbers its records (head = position) and
// counts, per item, its records holding it and their weight.
void occ_count_part(QUEUE* recs, int T, int p) {
  const int n = ORX_nitems;
  const int P = G.occ_parts;
  const int lo = static_cast<int>(part_begin(T, p, P));
  const int hi = static_cast<int>(part_begin(T, p + 1, P));
  int* mine = G.occ_at + static_cast<size_t>(p) * n;
  int* mine_w = G.occ_weight + static_cast<size_t>(p) * n;
  for (int t = lo; t < hi; t++) {
    recs[t].head = t;
    const int w = recs[t].limit;
    const int* items = recs[t].q;
    for (int j = 0; j < recs[t].tail; j++) {
      mine[items[j]]++;
      mine_w[items[j]] += w;  // a part's weights add up to at most the lines
    }
  }
}

bool TRSACT_par_prepare(ARY* db) {
  const int T = db->used;
  if (!G.pool || T < 2 * TRSACT_par_part_records) return false;
  int parts = T / TRSACT_par_part_records;
  if (parts > G.parts) parts = G.parts;
  int buckets = 16, shift = 60;
  while (buckets < 8 * parts) {
    buckets *= 2;
    shift--;
  }
  // The text and the counts are done with: their scratch is taken again. The counters of the
  // occurrence lists come first: they outlive the preparation, and the records are counted as
  // they are copied to their places.
  G.mem.reset(0);
  const int occ_parts = occ_parts_for(T);
  if (occ_parts > 0) occ_take(occ_parts);
  prep_scratch s;
  s.mark = G.mem.used;
  const size_t records = static_cast<size_t>(T);
  s.hash = static_cast<uint64_t*>(G.mem.take(records * sizeof(uint64_t)));
  s.order = static_cast<int*>(G.mem.take(records * sizeof(int)));
  s.order_hash = static_cast<uint64_t*>(G.mem.take(records * sizeof(uint64_t)));
  s.last = static_cast<int*>(G.mem.take(records * sizeof(int)));
  s.weight = static_cast<int*>(G.mem.take(records * sizeof(int)));
  s.table = static_cast<int*>(G.mem.take(2 * records * sizeof(int)));
  s.bucket_at = static_cast<int*>(G.mem.take(static_cast<size_t>(parts) * buckets * sizeof(int)));
  s.bucket_count = static_cast<int*>(G.mem.take(static_cast<size_t>(parts) * buckets * sizeof(int)));
  s.table_at = static_cast<int*>(G.mem.take(static_cast<size_t>(buckets) * sizeof(int)));
  s.sorted = static_cast<QUEUE*>(G.mem.take(records * sizeof(QUEUE)));
  s.longest = static_cast<int*>(G.mem.take(static_cast<size_t>(parts) * sizeof(int)));
  if (!s.hash || !s.order || !s.order_hash || !s.last || !s.weight || !s.table || !s.bucket_at ||
      !s.bucket_count || !s.table_at || !s.sorted || !s.longest) {
    s.release();
    return false;
  }
  QUEUE* recs = ORX_recs(db);
  merge_weights(recs, T, parts, &s, buckets, shift);
  int longest = 0;
  for (int p = 0; p < parts; p++)
    if (s.longest[p] > longest) longest = s.longest[p];
  const size_t lengths = static_cast<size_t>(longest) + 1;
  s.len_hist = static_cast<int*>(G.mem.take(static_cast<size_t>(parts) * lengths * sizeof(int)));
  if (s.len_hist) memset(s.len_hist, 0, static_cast<size_t>(parts) * lengths * sizeof(int));
  if (!s.len_hist) {
    // The weights are settled; the one-thread compaction and sort finish the job.
    s.release();
    G.occ_parts = 0;
    db->used = TRSACT_compact(db);
    TRSACT_sort_size(db);
    return true;
  }
  auto length_job = [&](int p) {
    const int lo = static_cast<int>(part_begin(T, p, parts));
    const int hi = static_cast<int>(part_begin(T, p + 1, parts));
    int* hist = s.len_hist + static_cast<size_t>(p) * lengths;
    for (int t = lo; t < hi; t++)
      if (recs[t].limit > 0) hist[recs[t].tail]++;
  };
  G.pool->run(parts, length_job);
  // Slots: decreasing length, and within a length decreasing position (later parts first).
  int at = 0;
  for (size_t len = lengths; len-- > 0;) {
    for (int p = parts - 1; p >= 0; p--) {
      int& h = s.len_hist[static_cast<size_t>(p) * lengths + len];
      const int count = h;
      h = at;
      at += count;
    }
  }
  const int survivors = at;
  auto place_job = [&](int p) {
    const int lo = static_cast<int>(part_begin(T, p, parts));
    const int hi = static_cast<int>(part_begin(T, p + 1, parts));
    int* next = s.len_hist + static_cast<size_t>(p) * lengths;
    for (int t = hi - 1; t >= lo; t--)
      if (recs[t].limit > 0) s.sorted[next[recs[t].tail]++] = recs[t];
  };
  G.pool->run(parts, place_job);
  // Copied in the parts of the occurrence lists' counting when there is one, and counted.
  const bool count = G.occ_parts > 0 && occ_parts_for(survivors) == G.occ_parts;
  const int copy_parts = count ? G.occ_parts : parts;
  auto copy_job = [&](int p) {
    const long long lo = part_begin(survivors, p, copy_parts);
    const long long hi = part_begin(survivors, p + 1, copy_parts);
    if (hi > lo) memcpy(recs + lo, s.sorted + lo, static_cast<size_t>(hi - lo) * sizeof(QUEUE));
    if (count) occ_count_part(recs, survivors, p);
  };
  G.pool->run(copy_parts, copy_job);
  G.occ_counted = count;
  db->used = survivors;
  s.release();
  TRSACT_par_done |= TRSACT_PAR_PREPARE;
  return true;
}

bool TRSACT_par_occ_count() {
  const int n = ORX_nitems;
  const int T = ORX_db.used;
  if (!G.pool || n <= 0) return false;
  // ORX_db and ORX_occ are the calling thread's: the helpers see them through these pointers.
  QUEUE* recs = ORX_recs(&ORX_db);
  QUEUE* occ = ORX_occ_rec(0);
  if (!G.occ_counted) {
    // The preparation ran on one thread: the counting is a job of its own.
    const int P = occ_parts_for(T);
    if (P == 0 || (G.occ_parts != P && !occ_take(P))) return false;
    auto count_job = [recs, T](int p) { occ_count_part(recs, T, p); };
    G.pool->run(P, count_job);
    G.occ_counted = true;
  }
  const int P = G.occ_parts;
  int* at = G.occ_at;
  const int* weight = G.occ_weight;
  bool* bad = new (std::nothrow) bool[static_cast<size_t>(P)]();
  if (!bad) return false;
  // Per item: the totals, and each part's first entry in the item's list.
  auto total_job = [&](int p) {
    const int lo = static_cast<int>(part_begin(n, p, P));
    const int hi = static_cast<int>(part_begin(n, p + 1, P));
    for (int i = lo; i < hi; i++) {
      long long count = 0, sum = 0;
      for (int q = 0; q < P; q++) {
        int& c = at[static_cast<size_t>(q) * n + i];
        const int here = c;
        c = static_cast<int>(count);
        count += here;
        sum += weight[static_cast<size_t>(q) * n + i];
      }
      // The one-thread count stops where a list would leave no room for its two spare entries
      // or a weight sum would leave the int range.
      if (count > INT_MAX - 2 || sum > INT_MAX) bad[p] = true;
      occ[i].tail = static_cast<int>(count > INT_MAX ? INT_MAX : count);
      occ[i].limit = static_cast<int>(sum > INT_MAX ? INT_MAX : sum);
    }
  };
  G.pool->run(P, total_job);
  bool ok = true;
  for (int p = 0; p < P; p++) ok = ok && !bad[p];
  delete[] bad;
  if (!ok) {
    G.occ_counted = false;
    G.occ_parts = 0;
    for (int i = 0; i < n; i++) {
      occ[i].tail = 0;
      occ[i].limit = 0;
    }
    return false;
  }
  TRSACT_par_done |= TRSACT_PAR_OCC;
  return true;
}

void TRSACT_par_occ_fill() {
  const int n = ORX_nitems;
  const int T = ORX_db.used;
  const int P = G.occ_parts;
  int* at = G.occ_at;
  if (!at || !G.occ_counted) return;
  QUEUE* recs = ORX_recs(&ORX_db);
  QUEUE* occ = ORX_occ_rec(0);
  auto fill_job = [&](int p) {
    const int lo = static_cast<int>(part_begin(T, p, P));
    const int hi = static_cast<int>(part_begin(T, p + 1, P));
    int* next = at + static_cast<size_t>(p) * n;
    for (int t = lo; t < hi; t++) {
      const int* items = recs[t].q;
      for (int j = 0; j < recs[t].tail; j++) occ[items[j]].q[next[items[j]]++] = t;
    }
  };
  G.pool->run(P, fill_job);
  // The last part's next entry of an item is the end of the item's list.
  const int* ends = at + static_cast<size_t>(P - 1) * n;
  for (int i = 0; i < n; i++) occ[i].tail = ends[i];
  G.occ_at = G.occ_weight = nullptr;
  G.occ_parts = 0;
  G.occ_counted = false;
}

void TRSACT_par_stop() {
  TRSACT_par_end();
  stop_pool();
  G.parts = 0;
}

void TRSACT_par_end() {
  free_chunks();
  free_text();
  G.mem.release();
  G.loading_end = 0;
  G.occ_at = G.occ_weight = nullptr;
  G.occ_parts = 0;
  G.occ_counted = false;
  G.sum = 0;
}

bool TRSACT_par_bitmaps(const ARY* db, BARRAY* BA) {
  const int T = db->used;
  const int n = ORX_nitems;
  if (TRSACT_threads <= 1 || T < 8 * TRSACT_par_part_records || n <= 0) return false;
  int parts = T / TRSACT_par_part_records;
  if (parts > TRSACT_threads) parts = TRSACT_threads;
  if (parts > kMaxParts) parts = kMaxParts;
  const QUEUE* recs = ORX_recs(db);
  // Short transactions are cheaper to probe by walking their lists than through n bits.
  const int threshold = n / 300;
  const size_t words = static_cast<size_t>(BARRAY_words(n));
  // All bitmaps in one zeroed block, each part's after those of the parts before it: one
  // allocation and one release instead of one per transaction.
  size_t first[kMaxParts + 1] = {0};
  for (int p = 0; p < parts; p++) {
    const int hi = static_cast<int>(part_begin(T, p + 1, parts));
    size_t count = 0;
    for (int t = static_cast<int>(part_begin(T, p, parts)); t < hi; t++) {
      count += recs[t].tail >= threshold;
    }
    first[p + 1] = first[p] + count;
  }
  uint32_t* block = nullptr;
  const size_t block_len = first[parts] * words * sizeof(uint32_t);
  // Under an address-space limit the threaded bitmaps (one block, and helpers' stacks when the
  // loading's are gone) must leave the search as much room again: otherwise one thread makes them.
  const size_t room = PAGES_address_room();
  if (room != SIZE_MAX) {
    const size_t stacks = G.pool ? 0 : static_cast<size_t>(parts) * PAGES_thread_stack();
    if (block_len + stacks > room / 2) return false;
  }
  // The loading's threads when they are there, otherwise threads kept for the rest of the run.
  if (!G.pool && !start_pool(parts, false)) return false;
  work_pool* pool = G.pool;
  if (block_len > 0) {
    block = static_cast<uint32_t*>(PAGES_map(block_len));
    if (!block) return false;
  }
  auto job = [&](int p) {
    const int lo = static_cast<int>(part_begin(T, p, parts));
    const int hi = static_cast<int>(part_begin(T, p + 1, parts));
    uint32_t* next = block + first[p] * words;
    for (int t = lo; t < hi; t++) {
      BA[t].a = nullptr;
      BA[t].nbits = 0;
      if (recs[t].tail < threshold) continue;
      BA[t].a = next;
      BA[t].nbits = n;
      next += words;
      const int* items = recs[t].q;
      for (int j = 0; j < recs[t].tail; j++) BARRAY_set(&BA[t], items[j]);
    }
  };
  pool->run(parts, job);
  TRSACT_adjmat_block = block;
  TRSACT_adjmat_block_len = block_len;
  TRSACT_par_done |= TRSACT_PAR_BITMAPS;
  return true;
}
