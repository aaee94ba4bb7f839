// The driver's status line: the fields it shows, drawn by the line of both programs
// (status_line.h). A message to standard output clears the line first, and the next refresh
// draws it again below the message.
#include "progress/driver_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "assembly/messages.h"
#include "progress/status_line.h"

std::atomic<int64_t> progress_bicliques{0};

namespace {

int watched_fd = -1;     // under the line's mutex
int64_t watched_size = 0;

// "reading the data file" until a solution file is watched, then "N bicliques  R/s  solutions
// read P.P%", the share read being the watched file's offset against its size.
int driver_fields(char* out, size_t room, double seconds) {
  if (watched_fd < 0) return snprintf(out, room, "reading the data file");
  const long long bicliques = progress_bicliques.load(std::memory_order_relaxed);
  const long long rate = seconds > 0 ? static_cast<long long>(bicliques / seconds) : 0;
  const off_t at = lseek(watched_fd, 0, SEEK_CUR);
  long long permille = 1000;
  if (watched_size > 0 && at >= 0) {
    permille = at >= watched_size ? 1000 : static_cast<long long>(at) * 1000 / watched_size;
  }
  return snprintf(out, room, "%lld bicliques  %lld/s  solutions read %lld.%lld%%", bicliques, rate,
                  permille / 10, permille % 10);
}

// Before every message to standard output: the message starts on a clean line.
void clear_for_message() { LINE_clear(); }

}  // namespace

bool progress_wanted() { return LINE_wanted(); }

void progress_start() {
  if (LINE_running() || !progress_wanted()) return;
  progress_bicliques.store(0, std::memory_order_relaxed);
  LINE_lock();
  watched_fd = -1;
  LINE_unlock();
  if (LINE_start("bicdriver", driver_fields)) msg_set_before_print(clear_for_message);
}

void progress_watch(int fd) {
  if (!LINE_running()) return;
  struct stat st;
  LINE_lock();
  watched_fd = fd;
  watched_size = fd >= 0 && fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  LINE_unlock();
}

void progress_stop() {
  if (!LINE_running()) return;
  msg_set_before_print(nullptr);
  LINE_stop();
  LINE_lock();
  watched_fd = -1;
  LINE_unlock();
}
