// The walk of the large search's heavy first-level items: the thread that takes such an item
// searches the top of its tree itself and queues the light subtrees it meets, in runs, as slots
// that the other threads enter with the state it hands over (see the head comment of parallel.cpp).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "containers/pages.h"
#include "output/output.h"
#include "search/guide.h"
#include "search/search.h"
#include "miner/state.h"
#include "threads/machinery.h"
#include "threads/parallel.h"
#include "threads/stats.h"

namespace par {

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
namespace {

struct DbHold {
  std::atomic<int> refs{1};
  ARY db;
  const int* occ;
  const int* at;
  const int* heads;
  void* block;
  size_t block_len;
  size_t len;  // of block_len, what the hold counts
};

}  // namespace

// Bytes of all holds at a time, and their bound: a walk that would exceed it searches the
// candidate itself. It keeps the memory of the pieces queued ahead of the threads bounded.
static std::atomic<size_t> hold_bytes{0};
static size_t hold_max = PAR_WALK_HOLD_MAX;

// The holds' blocks, kept for the next holds once given back rather than unmapped: every map
// and unmap changes the memory map, which holds up the page faults of all the other threads
// (and an unmap interrupts every core they run on), and a new block faults in every page
// again. A block holds a power of two bytes, at least HOLD_BLOCK_MIN, so that it fits most of
// the holds that follow; the blocks kept hold at most hold_max bytes in all, at most
// HOLD_BLOCKS_KEPT of them, and all go at the search's end (walk_release_blocks).
static constexpr size_t HOLD_BLOCK_MIN = size_t{1} << 16;
static constexpr int HOLD_BLOCKS_KEPT = 64;
struct KeptBlock {
  void* p;
  size_t len;
};
static std::mutex kept_blocks_mutex;
static KeptBlock kept_blocks[HOLD_BLOCKS_KEPT];
static int kept_block_count = 0;
static size_t kept_block_bytes = 0;

// A block of at least len bytes, its size in *got; none without the memory.
static void* take_block(size_t len, size_t* got) {
  size_t want = HOLD_BLOCK_MIN;
  while (want < len && want <= SIZE_MAX / 2) want *= 2;
  if (want < len) return nullptr;
  {
    std::lock_guard<std::mutex> lock(kept_blocks_mutex);
    int best = -1;
    for (int i = 0; i < kept_block_count; i++) {
      if (kept_blocks[i].len >= want && (best < 0 || kept_blocks[i].len < kept_blocks[best].len)) {
        best = i;
      }
    }
    if (best >= 0) {
      void* p = kept_blocks[best].p;
      *got = kept_blocks[best].len;
      kept_block_bytes -= *got;
      kept_blocks[best] = kept_blocks[--kept_block_count];
      return p;
    }
  }
  *got = want;
  PAR_STAT_ADD(HOLD_MAPS, 1);
  PAR_STAT_ADD(HOLD_MAPPED, static_cast<long long>(want));
  return PAGES_map(want);
}

static void give_block(void* p, size_t len) {
  {
    std::lock_guard<std::mutex> lock(kept_blocks_mutex);
    if (kept_block_count < HOLD_BLOCKS_KEPT && kept_block_bytes + len <= hold_max) {
      kept_blocks[kept_block_count++] = {p, len};
      kept_block_bytes += len;
      return;
    }
  }
  PAR_STAT_ADD(HOLD_UNMAPS, 1);
  PAGES_unmap(p, len);
}

// The hold of the loop of frame fr (level item x) at its candidate f; the candidates not taken
// yet are f and those on the loop's segment. Throws std::bad_alloc without the memory.
static DbHold* make_hold(const ORX_FRAME* fr, int x, int f) {
  PAR_STAT_TIMER(HOLD_NS);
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
  size_t block_len = 0;
  void* block = take_block(len, &block_len);
  if (!block) {
    hold_bytes.fetch_sub(len, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  DbHold* h = new (std::nothrow) DbHold;
  if (!h) {
    give_block(block, block_len);
    hold_bytes.fetch_sub(len, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  h->block = block;
  h->block_len = block_len;
  h->len = len;
  PAR_STAT_ADD(HOLD_BYTES, static_cast<long long>(len));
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

static void walk_release(void* h) {
  DbHold* d = static_cast<DbHold*>(h);
  if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    give_block(d->block, d->block_len);
    hold_bytes.fetch_sub(d->len, std::memory_order_relaxed);
    delete d;
  }
}

// The walk's weight of a subtree, in ticks of a 2.6 GHz time-stamp counter: fitted to the measured
// times of the subtrees of chess.dat at 800 below the first level (the log of the time against
// the lower candidates and the log of the pairs counted, 56,000 subtrees; the times spread by a
// factor of 1.7 around it). The lower candidates count at most the counted records' mean length,
// which keeps sparse files (T10I4D100K.dat), whose levels have many candidates and shallow
// subtrees, from weighing heavy.
static double walk_weight(int pairs, int j) {
  return exp(5.3 + 0.42 * j + 0.42 * log(pairs + 1.0));
}

// A run is queued once it weighs this much (a candidate weighing more than the walk's light_max
// is walked instead).
static double walk_run_weight = PAR_WALK_RUN_WEIGHT;
static long long walk_runs = 0;  // under par_mutex: runs queued in this search

static void walk_flush(ORX_FRAME* fr);

// The walk starts at a first-level item's level, so every loop it gathers runs in lies below the
// first level and has a database (depth k >= 1).
// Room for one more element of v, growing it by doubling (may throw std::bad_alloc).
template <class T>
static void room_for(std::vector<T>& v, size_t more) {
  if (v.capacity() - v.size() < more) v.reserve(std::max(2 * v.capacity(), v.size() + more));
}

static bool walk_add(ORX_FRAME* fr, int x, int size, int e, int f, double w, const int* counted,
                     int counted_len) {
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
    const size_t len = counted ? static_cast<size_t>(counted_len) : 0;
    room_for(s->cand, 1);
    room_for(s->counted_at, 1);
    room_for(s->counted, len);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s->cand.push_back(f);
  s->counted_at.push_back(counted ? static_cast<int>(s->counted.size()) : -1);
  if (counted) s->counted.insert(s->counted.end(), counted, counted + counted_len);
  s->hi = f + 1;
  s->weight += w;
  if (s->weight >= walk_run_weight) walk_flush(fr);
  return true;
}

static void walk_flush(ORX_FRAME* fr) {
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
    PAR_STAT_ADD(RUNS, 1);
    update_want();
    if (sleeping_count > 0) par_work_cv.notify_one();
  }
  finish_slot(w);
  my_slot = w2;
}

// What the walking thread polls meanwhile: it hands out no pieces on demand, which would walk
// down from the first level; its own runs serve the waiting threads.
static ORX_TLS const std::atomic<bool>* walk_saved_want = nullptr;

static void walk_begin() {
  ORX_GUIDE* g = ORX_guide;
  walk_saved_want = g->want;
  g->want = &never_want;
  std::lock_guard<std::mutex> lock(par_mutex);
  walkers++;
  update_want();
}

static void walk_end() {
  ORX_guide->want = walk_saved_want;
  std::lock_guard<std::mutex> lock(par_mutex);
  walkers--;
  update_want();
}

ORX_WALK walk_now = {walk_weight,  PAR_WALK_LIGHT_MAX, walk_add, walk_flush,
                     walk_release, walk_begin,         walk_end};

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
  r.counted = s->counted.data();
  r.counted_at = s->counted_at.data();
  ORX_large_run(&r);
  g->depth = 0;
  walk_release(s->hold);
  s->hold = nullptr;
}

void walk_reset() {
  walk_runs = 0;
  hold_bytes.store(0);
}

void walk_discard(ORX_GUIDE* g) {
  if (!g->frames) return;
  // Every loop that ended normally gave back its hold and queued its run; what is left belongs
  // to the loops the unwinding left.
  for (int d = 0; d < g->nitems + 2; d++) {
    ORX_FRAME* fr = &g->frames[d];
    if (Slot* s = static_cast<Slot*>(fr->run)) {
      walk_discard_slot(s);
      delete s->walk_next;
      delete s;
      fr->run = nullptr;
    }
    if (fr->hold) {
      walk_release(fr->hold);
      fr->hold = nullptr;
    }
  }
}

void walk_release_blocks() {
  std::lock_guard<std::mutex> lock(kept_blocks_mutex);
  for (int i = 0; i < kept_block_count; i++) PAGES_unmap(kept_blocks[i].p, kept_blocks[i].len);
  kept_block_count = 0;
  kept_block_bytes = 0;
}

void walk_discard_slot(Slot* s) {
  if (s->hold) walk_release(s->hold);
  s->hold = nullptr;
}

}  // namespace par

void PAR_set_walk(double light_max, double run_weight, size_t hold_bytes_max) {
  par::walk_now.light_max = light_max;
  par::walk_run_weight = run_weight;
  par::hold_max = hold_bytes_max;
}

long long PAR_walk_runs() { return par::walk_runs; }
