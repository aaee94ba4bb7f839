// The status line's thread and counters. The line is drawn under one mutex by whoever draws it
// (the starting thread once, then the line thread), and cleared under the same mutex, so a clear
// is never followed by a stray redraw. The mutex, condition and thread object are made once and
// never destroyed: a failure may end the process with exit() while the line thread still waits,
// and nothing it touches may be torn down under it.
#include "progress/progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "containers/msg.h"

ORX_TLS PROG_COUNTS* PROG_counts = nullptr;
const long long* PROG_weight = nullptr;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::chrono::milliseconds refresh{250};

std::mutex* line_mutex = nullptr;
std::condition_variable* line_cv = nullptr;
std::thread* line_thread = nullptr;
bool stopping = false;        // under line_mutex: no more drawing
size_t shown = 0;             // under line_mutex: characters of the line now on the screen
PROG_COUNTS* slots = nullptr; // one per search thread; slot 0 is the starting thread's
int nslots = 0;
std::atomic<int> next_slot{0};
long long total_weight = 0;
clock_type::time_point started;

void write_all(const char* p, size_t len) {
  while (len > 0) {
    ssize_t n = write(2, p, len);
    if (n <= 0) return;  // a closed or full standard error only loses the line
    p += n;
    len -= static_cast<size_t>(n);
  }
}

// Overwrites the shown line with blanks and puts the cursor back at its start.
void clear_locked() {
  if (shown == 0) return;
  char blanks[130];  // a drawn line holds at most 126 characters
  const size_t n = shown < sizeof blanks - 2 ? shown : sizeof blanks - 2;
  blanks[0] = '\r';
  memset(blanks + 1, ' ', n);
  blanks[n + 1] = '\r';
  write_all(blanks, n + 2);
  shown = 0;
}

void draw_locked() {
  long long solutions = 0, done = 0;
  for (int s = 0; s < nslots; s++) {
    solutions += slots[s].solutions.load(std::memory_order_relaxed);
    done += slots[s].done.load(std::memory_order_relaxed);
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
  const long long whole = static_cast<long long>(seconds);
  const long long rate = seconds > 0 ? static_cast<long long>(solutions / seconds) : 0;
  char line[128];
  int len;
  if (total_weight > 0) {
    const long long permille = done * 1000 / total_weight;
    len = snprintf(line + 1, sizeof line - 1,
                   "ORXnew %lld:%02lld:%02lld  %lld solutions  %lld/s  first level %lld.%lld%%",
                   whole / 3600, whole / 60 % 60, whole % 60, solutions, rate, permille / 10,
                   permille % 10);
  } else {
    len = snprintf(line + 1, sizeof line - 1, "ORXnew %lld:%02lld:%02lld  %lld solutions  %lld/s",
                   whole / 3600, whole / 60 % 60, whole % 60, solutions, rate);
  }
  if (len < 0) return;
  const size_t used =
      static_cast<size_t>(len) < sizeof line - 2 ? static_cast<size_t>(len) : sizeof line - 2;
  line[0] = '\r';
  // Blanks over what a longer earlier line left behind; they count as shown.
  size_t end = used + 1;
  while (end - 1 < shown && end < sizeof line - 1) line[end++] = ' ';
  write_all(line, end);
  shown = end - 1;
}

void line_loop() {
  std::unique_lock<std::mutex> lock(*line_mutex);
  while (!stopping) {
    line_cv->wait_for(lock, refresh, [] { return stopping; });
    if (!stopping) draw_locked();
  }
}

void abandon_hook() { PROG_abandon(); }

}  // namespace

bool PROG_wanted() {
  const char* value = getenv("ORX_PROGRESS");
  if (value && strcmp(value, "1") == 0) return true;
  if (value && strcmp(value, "0") == 0) return false;
  return isatty(2) == 1;
}

void PROG_start(int threads) {
  if (line_thread || !PROG_wanted()) return;
  const int n = ORX_nitems;
  const int start = ORX_min_size > 0 ? ORX_min_size - 1 : 0;
  nslots = threads > 1 ? threads + 1 : 1;
  slots = new (std::nothrow) PROG_COUNTS[static_cast<size_t>(nslots)];
  long long* weight = new (std::nothrow) long long[n > 0 ? static_cast<size_t>(n) : 1];
  line_mutex = new (std::nothrow) std::mutex;
  line_cv = new (std::nothrow) std::condition_variable;
  if (!slots || !weight || !line_mutex || !line_cv) {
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
  started = clock_type::now();
  next_slot.store(1);
  {
    std::lock_guard<std::mutex> lock(*line_mutex);
    stopping = false;
    draw_locked();
  }
  line_thread = new (std::nothrow) std::thread;
  if (line_thread) {
    try {
      *line_thread = std::thread(line_loop);
    } catch (const std::exception&) {
      delete line_thread;
      line_thread = nullptr;
    }
  }
  if (!line_thread) {
    std::lock_guard<std::mutex> lock(*line_mutex);
    stopping = true;
    clear_locked();
    return;
  }
  PROG_counts = &slots[0];
  MSG_set_before_message(abandon_hook);
}

void PROG_attach_thread() {
  if (!slots || nslots == 0) return;
  const int s = next_slot.fetch_add(1, std::memory_order_relaxed);
  PROG_counts = s < nslots ? &slots[s] : nullptr;
}

void PROG_stop() {
  if (!line_thread) return;
  {
    std::lock_guard<std::mutex> lock(*line_mutex);
    stopping = true;
    clear_locked();
  }
  line_cv->notify_all();
  if (line_thread->joinable()) line_thread->join();
  delete line_thread;
  line_thread = nullptr;
  PROG_counts = nullptr;
}

void PROG_abandon() {
  if (!line_mutex) return;
  {
    std::lock_guard<std::mutex> lock(*line_mutex);
    stopping = true;
    clear_locked();
  }
  line_cv->notify_all();
  // The line thread ends at once now; joined, it does not outlive an exit() that follows. Only
  // one thread gets here (a failure's message is printed once), never the line thread itself.
  if (line_thread && line_thread->joinable()) line_thread->join();
}
