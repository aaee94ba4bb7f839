// The status line's drawing and its thread, for both programs.
// Invariant, under line_mutex: shown is the number of characters of the line now on the screen
// (0 after a clear), and once stopping is set nothing is drawn until the next start.
#include "progress/status_line.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long refresh_ns = 250L * 1000 * 1000;

pthread_mutex_t line_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t line_cond;
bool cond_made = false;  // line_cond is made at the first start and kept
pthread_t line_thread;
bool running = false;    // the line thread exists (set and cleared by the starting thread)
bool stopping = false;   // under line_mutex: no more drawing
size_t shown = 0;        // under line_mutex
const char* line_name = nullptr;
LINE_FIELDS line_fields = nullptr;
timespec started;

double seconds_since_start() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - started.tv_sec) +
         static_cast<double>(now.tv_nsec - started.tv_nsec) / 1e9;
}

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

// The line is cut at 126 characters, the name, time and fields together.
void draw_locked() {
  const double seconds = seconds_since_start();
  const long long whole = static_cast<long long>(seconds);
  char line[128];
  const int head = snprintf(line + 1, sizeof line - 1, "%s %lld:%02lld:%02lld  ", line_name,
                            whole / 3600, whole / 60 % 60, whole % 60);
  if (head < 0) return;
  int len = head;
  if (static_cast<size_t>(head) < sizeof line - 2) {
    const int tail = line_fields(line + 1 + head, sizeof line - 1 - static_cast<size_t>(head), seconds);
    if (tail < 0) return;
    len += tail;
  }
  const size_t used =
      static_cast<size_t>(len) < sizeof line - 2 ? static_cast<size_t>(len) : sizeof line - 2;
  line[0] = '\r';
  // Blanks over what a longer earlier line left behind; they count as shown.
  size_t end = used + 1;
  while (end - 1 < shown && end < sizeof line - 1) line[end++] = ' ';
  write_all(line, end);
  shown = end - 1;
}

void* line_loop(void*) {
  pthread_mutex_lock(&line_mutex);
  while (!stopping) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += refresh_ns;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000L;
    }
    // A wake-up before the time (a signal, or a spurious one) waits on for the rest of it.
    while (!stopping && pthread_cond_timedwait(&line_cond, &line_mutex, &until) == 0) {
    }
    if (!stopping) draw_locked();
  }
  pthread_mutex_unlock(&line_mutex);
  return nullptr;
}

// The condition times its waits on the monotonic clock, as the line's time runs.
bool make_cond() {
  if (cond_made) return true;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  cond_made = pthread_cond_init(&line_cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return cond_made;
}

}  // namespace

bool LINE_wanted() {
  const char* value = getenv("ORX_PROGRESS");
  if (value && strcmp(value, "1") == 0) return true;
  if (value && strcmp(value, "0") == 0) return false;
  return isatty(2) == 1;
}

bool LINE_start(const char* name, LINE_FIELDS fields) {
  if (running || !make_cond()) return false;
  pthread_mutex_lock(&line_mutex);
  line_name = name;
  line_fields = fields;
  clock_gettime(CLOCK_MONOTONIC, &started);
  stopping = false;
  draw_locked();
  pthread_mutex_unlock(&line_mutex);
  if (pthread_create(&line_thread, nullptr, line_loop, nullptr) != 0) {
    pthread_mutex_lock(&line_mutex);
    stopping = true;
    clear_locked();
    pthread_mutex_unlock(&line_mutex);
    return false;
  }
  running = true;
  return true;
}

bool LINE_running() { return running; }

void LINE_lock() { pthread_mutex_lock(&line_mutex); }

void LINE_unlock() { pthread_mutex_unlock(&line_mutex); }

void LINE_clear() {
  pthread_mutex_lock(&line_mutex);
  clear_locked();
  pthread_mutex_unlock(&line_mutex);
}

void LINE_stop() {
  if (!running) return;
  pthread_mutex_lock(&line_mutex);
  stopping = true;
  clear_locked();
  pthread_cond_signal(&line_cond);
  pthread_mutex_unlock(&line_mutex);
  pthread_join(line_thread, nullptr);
  running = false;
}
