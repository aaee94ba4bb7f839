// The miner's status line: the search threads' counters and the fields they make, drawn by the
// line of both programs (status_line.h).
#include "progress/progress.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "containers/msg.h"
#include "progress/status_line.h"

ORX_TLS PROG_COUNTS* PROG_counts = nullptr;
const long long* PROG_weight = nullptr;

namespace {

PROG_COUNTS* slots = nullptr; // one per search thread; slot 0 is the starting thread's
int nslots = 0;
std::atomic<int> next_slot{0};
long long total_weight = 0;

// "N solutions  R/s  first level P.P%", the share left out when the first level has no weight.
int miner_fields(char* out, size_t room, double seconds) {
  long long solutions = 0, done = 0;
  for (int s = 0; s < nslots; s++) {
    solutions += slots[s].solutions.load(std::memory_order_relaxed);
    done += slots[s].done.load(std::memory_order_relaxed);
  }
  const long long rate = seconds > 0 ? static_cast<long long>(solutions / seconds) : 0;
  if (total_weight > 0) {
    const long long permille = done * 1000 / total_weight;
    return snprintf(out, room, "%lld solutions  %lld/s  first level %lld.%lld%%", solutions, rate,
                    permille / 10, permille % 10);
  }
  return snprintf(out, room, "%lld solutions  %lld/s", solutions, rate);
}

void abandon_hook() { PROG_abandon(); }

}  // namespace

bool PROG_wanted() { return LINE_wanted(); }

void PROG_start(int threads) {
  if (LINE_running() || !PROG_wanted()) return;
  const int n = ORX_nitems;
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  nslots = threads > 1 ? threads + 1 : 1;
  slots = new (std::nothrow) PROG_COUNTS[static_cast<size_t>(nslots)];
  long long* weight = new (std::nothrow) long long[n > 0 ? static_cast<size_t>(n) : 1];
  if (!slots || !weight) {
    nslots = 0;
    return;  // the run goes on without the line; what was had stays, too small to matter
  }
  for (int s = 0; s < nslots; s++) {
    slots[s].solutions.store(0, std::memory_order_relaxed);
    slots[s].done.store(0, std::memory_order_relaxed);
  }
  total_weight = 0;
  for (int i = 0; i < n; i++) {
    weight[i] = i >= start ? ORX_occ_rec(i)->tail : 0;
    total_weight += weight[i];
  }
  PROG_weight = weight;
  next_slot.store(1);
  if (!LINE_start("ORXnew", miner_fields)) return;
  PROG_counts = &slots[0];
  MSG_set_before_message(abandon_hook);
}

void PROG_attach_thread() {
  if (!slots || nslots == 0) return;
  const int s = next_slot.fetch_add(1, std::memory_order_relaxed);
  PROG_counts = s < nslots ? &slots[s] : nullptr;
}

void PROG_stop() {
  if (!LINE_running()) return;
  LINE_stop();
  PROG_counts = nullptr;
}

// Only one thread gets here (a failure's message is printed once), never the line thread itself;
// the line thread, joined, does not outlive an exit() that follows.
void PROG_abandon() { LINE_stop(); }
