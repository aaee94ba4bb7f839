// The record relay: a fixed set of blocks, filled by the head's holder and emptied by one thread.
// Under the lock: the queue (blocks filled and not yet taken, in stream order), the free blocks
// and closing. A block taken from the queue belongs to the relay's thread until it gives it
// back; a queued block may still grow at its end, so the stream's pieces share blocks.
#include "output/record_relay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Enough for the search to run ahead of a visitor by several of the head's writes (about 99 kB
// each), little beside the output that the threads keep.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr int kBlocks = 8;

struct Block {
  char* data = nullptr;
  size_t len = 0;
};

struct Relay {
  RELAY_SINK sink = nullptr;
  Block blocks[kBlocks];
  // The queue as a ring of block numbers: queue[(head + k) % kBlocks] for k < queued.
  int queue[kBlocks] = {};
  int head = 0, queued = 0;
  int free_list[kBlocks] = {};
  int nfree = 0;
  bool closing = false;
  bool exited = false;
  std::atomic<bool> dropping{false};
  std::mutex lock;
  std::condition_variable has_room, has_bytes, gone;
  std::thread thread;
};

Relay* relay = nullptr;

void free_blocks(Relay* r) {
  for (Block& b : r->blocks) std::free(b.data);
}

void run(Relay* r) {
  std::unique_lock<std::mutex> hold(r->lock);
  for (;;) {
    r->has_bytes.wait(hold, [r] { return r->queued > 0 || r->closing; });
    if (r->queued == 0) {  // closing, and everything taken
      r->exited = true;
      r->gone.notify_all();
      return;
    }
    const int b = r->queue[r->head];
    r->head = (r->head + 1) % kBlocks;
    r->queued--;
    hold.unlock();
    if (!r->dropping.load(std::memory_order_relaxed)) r->sink(r->blocks[b].data, r->blocks[b].len);
    hold.lock();
    r->blocks[b].len = 0;
    r->free_list[r->nfree++] = b;
    r->has_room.notify_one();
  }
}

}  // namespace

bool relay_start(RELAY_SINK sink) {
  if (relay) return true;
  Relay* r = new (std::nothrow) Relay;
  if (!r) return false;
  r->sink = sink;
  for (int b = 0; b < kBlocks; b++) {
    r->blocks[b].data = static_cast<char*>(std::malloc(kBlockBytes));
    if (!r->blocks[b].data) {
      free_blocks(r);
      delete r;
      return false;
    }
    r->free_list[r->nfree++] = b;
  }
  try {
    r->thread = std::thread(run, r);
  } catch (const std::system_error&) {
    free_blocks(r);
    delete r;
    return false;
  }
  relay = r;
  return true;
}

bool relay_active() { return relay != nullptr; }

void relay_put(const char* data, size_t len) {
  Relay* r = relay;
  std::unique_lock<std::mutex> hold(r->lock);
  while (len > 0) {
    if (r->dropping.load(std::memory_order_relaxed)) return;
    Block* tail = r->queued > 0 ? &r->blocks[r->queue[(r->head + r->queued - 1) % kBlocks]] : nullptr;
    if (!tail || tail->len == kBlockBytes) {
      r->has_room.wait(hold, [r] { return r->nfree > 0 || r->dropping.load(); });
      if (r->dropping.load()) return;
      const int b = r->free_list[--r->nfree];
      r->queue[(r->head + r->queued) % kBlocks] = b;
      r->queued++;
      tail = &r->blocks[b];
    }
    const size_t take = len < kBlockBytes - tail->len ? len : kBlockBytes - tail->len;
    std::memcpy(tail->data + tail->len, data, take);
    tail->len += take;
    data += take;
    len -= take;
    r->has_bytes.notify_one();
  }
}

void relay_drop() {
  Relay* r = relay;
  if (!r) return;
  r->dropping.store(true);
  std::lock_guard<std::mutex> hold(r->lock);
  r->has_room.notify_all();
}

void relay_finish(void (*poll)()) {
  Relay* r = relay;
  if (!r) return;
  {
    std::unique_lock<std::mutex> hold(r->lock);
    r->closing = true;
    r->has_bytes.notify_one();
    while (!r->gone.wait_for(hold, std::chrono::milliseconds(20), [r] { return r->exited; })) {
      if (poll) {
        hold.unlock();
        poll();
        hold.lock();
      }
    }
  }
  r->thread.join();
  free_blocks(r);
  delete r;
  relay = nullptr;
}
