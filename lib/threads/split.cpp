// Splitting on demand: a thread that polls and finds another waiting for work hands it the upper
// half of the candidates not yet taken in its shallowest loop that has any, as a slot right after
// its own (see the head comment of parallel.cpp).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "miner/state.h"
#include "search/guide.h"
#include "search/poll.h"
#include "threads/machinery.h"
#include "threads/stats.h"

namespace par {

// Candidates not yet taken in the loop of frame fr, smallest first, below its bound: the
// count, and the item at position pos of them (pos < count).
static int frame_remaining(const ORX_FRAME* fr, int nitems) {
  if (!fr->seg) return std::max(0, std::min(fr->hi, nitems) - (fr->cur + 1));
  int m = 0;
  for (int idx = fr->seg_tail - 1; idx >= fr->seg_head && fr->seg[idx] < fr->hi; idx--) m++;
  return m;
}
static int frame_item(const ORX_FRAME* fr, int pos) {
  return fr->seg ? fr->seg[fr->seg_tail - 1 - pos] : fr->cur + 1 + pos;
}

// Set while a thread builds a piece to hand over.
static std::atomic<bool> split_busy{false};

static void split_piece();

// The guide's split: see the head comment of parallel.cpp. Every thread that polls sees the same
// waiting thread; one at a time builds a piece for it, and the others go on with their own work
// rather than build pieces of their own and queue up on the lock, only to find the waiting thread
// served. They look again at their next poll, so a second waiting thread is served by the next.
void split_work() {
  if (stopping.load(std::memory_order_relaxed)) throw ORX_STOPPED{};
  if (split_busy.load(std::memory_order_relaxed) ||
      split_busy.exchange(true, std::memory_order_acquire)) {
    return;
  }
  split_piece();
  split_busy.store(false, std::memory_order_release);
}

static void split_piece() {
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
    PAR_STAT_ADD(SPLITS, 1);
    return;
  }
}

}  // namespace par
