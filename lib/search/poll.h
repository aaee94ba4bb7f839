// The one-thread search's poll: a library call can end a search that runs on the caller's thread
// (its stop callback, its visitor's end, a failure on another thread). The candidate loops and the
// first levels of the unguided search look at one flag; the programs never set it, so there it
// costs one load of a line no thread writes. A guided search thread polls its guide instead.
#pragma once
#include <atomic>

// Thrown at a poll point to end the search: the caller asked for it or the call failed. The
// levels it unwinds through give back what they hold (see ORX_LEVEL_DB).
struct ORX_STOPPED {};

// Set by whoever wants the searching thread to look up: a tick of a library call's stop clock or
// the call's end. On a cache line of its own, as it is read in every loop of the search.
struct alignas(64) ORX_POLL_LINE {
  std::atomic<bool> due{false};
};
extern ORX_POLL_LINE ORX_poll_line;

// Sets what a due poll runs on the searching thread (none: nothing): the hook decides whether the
// search ends, and then throws ORX_STOPPED. The flag is cleared before the hook runs.
void ORX_set_poll_hook(void (*hook)());
// Makes the next poll run the hook; any thread.
inline void ORX_poll_request() { ORX_poll_line.due.store(true, std::memory_order_release); }
// Clears the flag and runs the hook.
void ORX_poll_due();
// A poll point of the unguided search.
inline void ORX_poll() {
  if (__builtin_expect(ORX_poll_line.due.load(std::memory_order_relaxed), 0)) ORX_poll_due();
}
