// The one-thread search's poll flag and hook (see poll.h).
#include "search/poll.h"

ORX_POLL_LINE ORX_poll_line;

static void (*orx_poll_hook)() = nullptr;

void ORX_set_poll_hook(void (*hook)()) { orx_poll_hook = hook; }

void ORX_poll_due() {
  ORX_poll_line.due.store(false, std::memory_order_relaxed);
  // The hook reads what the requester set before its release store.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (orx_poll_hook) orx_poll_hook();
}
