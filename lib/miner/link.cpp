// The channel from bicdriver. The driver reads a miner that opened its solution file and ended
// without the end report as failed, whatever its status (which is the solution count's low byte,
// 1 on a failure too); so only the two successful steps are reported, and a failure needs no
// code here: the reports are simply missing.
#include "miner/link.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdlib>

namespace {

// The write end, or -1 when the miner was not started by a driver.
int LINK_fd = -1;

// Reads "FD:PID" (decimal, nothing else) into fd and pid; false for anything else.
bool LINK_parse(const char* text, int& fd, long& pid) {
  char* end;
  errno = 0;
  const long f = strtol(text, &end, 10);
  if (end == text || *end != ':' || errno != 0 || f < 0 || f > 65535) return false;
  const char* p = end + 1;
  const long id = strtol(p, &end, 10);
  if (end == p || *end != '\0' || errno != 0 || id <= 0) return false;
  fd = static_cast<int>(f);
  pid = id;
  return true;
}

// Whether the pipe's read end is still open somewhere: a write end polls POLLERR once every
// reader has gone, and the driver's read end dies with the driver.
bool LINK_driver_listens(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) >= 0 && !(p.revents & POLLERR);
}

void LINK_send(char what) {
  if (LINK_fd < 0) return;
  while (write(LINK_fd, &what, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

// The driver starts the miner with posix_spawnp, which runs nothing of the driver's between the
// fork and the exec, so the miner sets its death signal itself. The signal is tied to the parent
// as it is now, so a driver that died before the prctl went unnoticed by it: then the parent is
// no longer the driver, and (a wrapper script in between being the other way to get here) the
// driver's end of the pipe is closed.
void LINK_start() {
  const char* text = getenv("ORX_DRIVER_CHANNEL");
  int fd;
  long pid;
  struct stat st;
  if (!text || !LINK_parse(text, fd, pid) || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (static_cast<long>(getppid()) != pid && !LINK_driver_listens(fd)) _exit(1);
  LINK_fd = fd;
}

void LINK_report_loaded() { LINK_send('L'); }

void LINK_report_end() { LINK_send('E'); }
