// The driver's status line thread (POSIX threads, as everywhere in the driver). The line is drawn
// and cleared under one mutex, so a clear is never followed by a stray redraw; a message to
// standard output clears the line first, and the next refresh draws it again below the message.
#include "progress/driver_progress.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assembly/messages.h"

std::atomic<int64_t> progress_bicliques{0};

namespace {

constexpr long refresh_ns = 250L * 1000 * 1000;

pthread_mutex_t line_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t line_cond;
pthread_t line_thread;
bool running = false;    // the line thread exists (main thread only)
bool stopping = false;   // under line_mutex: no more drawing
size_t shown = 0;        // under line_mutex: characters of the line now on the screen
int watched_fd = -1;     // under line_mutex
int64_t watched_size = 0;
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

void draw_locked() {
  const double seconds = seconds_since_start();
  const long long whole = static_cast<long long>(seconds);
  char line[128];
  int len;
  if (watched_fd < 0) {
    len = snprintf(line + 1, sizeof line - 1, "bicdriver %lld:%02lld:%02lld  reading the data file",
                   whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    const long long bicliques = progress_bicliques.load(std::memory_order_relaxed);
    const long long rate = seconds > 0 ? static_cast<long long>(bicliques / seconds) : 0;
    const off_t at = lseek(watched_fd, 0, SEEK_CUR);
    long long permille = 1000;
    if (watched_size > 0 && at >= 0) {
      permille = at >= watched_size ? 1000 : static_cast<long long>(at) * 1000 / watched_size;
    }
    len = snprintf(line + 1, sizeof line - 1,
                   "bicdriver %lld:%02lld:%02lld  %lld bicliques  %lld/s  solutions read %lld.%lld%%",
                   whole / 3600, whole / 60 % 60, whole % 60, bicliques, rate, permille / 10,
                   permille % 10);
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
    while (!stopping && pthread_cond_timedwait(&line_cond, &line_mutex, &until) == 0) {
    }
    if (!stopping) draw_locked();
  }
  pthread_mutex_unlock(&line_mutex);
  return nullptr;
}

// Before every message to standard output: the message starts on a clean line.
void clear_for_message() {
  pthread_mutex_lock(&line_mutex);
  clear_locked();
  pthread_mutex_unlock(&line_mutex);
}

}  // namespace

bool progress_wanted() {
  const char* value = getenv("ORX_PROGRESS");
  if (value && strcmp(value, "1") == 0) return true;
  if (value && strcmp(value, "0") == 0) return false;
  return isatty(2) == 1;
}

void progress_start() {
  if (running || !progress_wanted()) return;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return;
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool made = pthread_cond_init(&line_cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!made) return;
  clock_gettime(CLOCK_MONOTONIC, &started);
  progress_bicliques.store(0, std::memory_order_relaxed);
  pthread_mutex_lock(&line_mutex);
  stopping = false;
  watched_fd = -1;
  draw_locked();
  pthread_mutex_unlock(&line_mutex);
  if (pthread_create(&line_thread, nullptr, line_loop, nullptr) != 0) {
    pthread_mutex_lock(&line_mutex);
    clear_locked();
    pthread_mutex_unlock(&line_mutex);
    pthread_cond_destroy(&line_cond);
    return;
  }
  running = true;
  msg_set_before_print(clear_for_message);
}

void progress_watch(int fd) {
  if (!running) return;
  struct stat st;
  pthread_mutex_lock(&line_mutex);
  watched_fd = fd;
  watched_size = fd >= 0 && fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  pthread_mutex_unlock(&line_mutex);
}

void progress_stop() {
  if (!running) return;
  msg_set_before_print(nullptr);
  pthread_mutex_lock(&line_mutex);
  stopping = true;
  clear_locked();
  watched_fd = -1;
  pthread_cond_signal(&line_cond);
  pthread_mutex_unlock(&line_mutex);
  pthread_join(line_thread, nullptr);
  pthread_cond_destroy(&line_cond);
  running = false;
}
