// Temporary files and their removal on every path. The signal handler may run at any point, so
// what it reads is kept consistent with signals blocked: a slot's path is complete before its flag
// is set, and the flag is cleared before the path is reused. The handler calls only kill, unlink,
// sigaction and raise, all async-signal-safe.
#include "tempfile.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace {

// Room for a directory name, the separator and the name part; longer directories are refused.
constexpr size_t temp_path_room = 4096;
constexpr const char* temp_name_part = "/bicdriver-XXXXXX";

char temp_paths[max_temp_files][temp_path_room];
volatile sig_atomic_t temp_in_use[max_temp_files];
volatile sig_atomic_t signal_child = 0;
bool handlers_installed = false;

const int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void unlink_all_in_handler() {
  for (int i = 0; i < max_temp_files; i++) {
    if (temp_in_use[i]) unlink(temp_paths[i]);
  }
}

// Ends the driver the way the signal would have without the handler, after the cleanup. The
// signal stays blocked while the handler runs, so the raised one arrives when it returns.
void on_terminating_signal(int sig) {
  const int saved = errno;
  const pid_t child = static_cast<pid_t>(signal_child);
  if (child > 0) kill(child, sig);
  unlink_all_in_handler();
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

void at_exit_cleanup() { remove_temp_files(); }

// A signal that the driver's parent had ignored stays ignored (as under nohup): its default
// action could not have ended the run.
void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  atexit(at_exit_cleanup);
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = on_terminating_signal;
  sigfillset(&act.sa_mask);
  for (int sig : caught_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &act, nullptr);
  }
}

const char* temp_dir() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

caught_signal_block::caught_signal_block() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : caught_signals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old);
}

caught_signal_block::~caught_signal_block() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

// Guards below keep the caught signals blocked, so a slot is never half changed when the
// handler reads it.
const char* create_temp_file(int& fd) {
  fd = -1;
  install_handlers();
  const char* dir = temp_dir();
  int slot = -1;
  for (int i = 0; i < max_temp_files && slot < 0; i++) {
    if (!temp_in_use[i]) slot = i;
  }
  const size_t dir_len = strlen(dir);
  if (slot < 0 || dir_len + strlen(temp_name_part) >= temp_path_room) {
    msg_cannot_create_temp(dir);
    return nullptr;
  }
  caught_signal_block guard;
  char* path = temp_paths[slot];
  memcpy(path, dir, dir_len);
  strcpy(path + dir_len, temp_name_part);
  // mkstemp opens with O_EXCL and mode 0600: the name was free, and only this run can use it.
  fd = mkstemp(path);
  if (fd < 0) {
    msg_cannot_create_temp(dir);
    return nullptr;
  }
  temp_in_use[slot] = 1;
  return path;
}

void remove_temp_file(const char* path) {
  caught_signal_block guard;
  for (int i = 0; i < max_temp_files; i++) {
    if (temp_in_use[i] && path == temp_paths[i]) {
      unlink(temp_paths[i]);
      temp_in_use[i] = 0;
    }
  }
}

void remove_temp_files() {
  caught_signal_block guard;
  for (int i = 0; i < max_temp_files; i++) {
    if (!temp_in_use[i]) continue;
    unlink(temp_paths[i]);
    temp_in_use[i] = 0;
  }
}

void set_signal_child(pid_t pid) { signal_child = static_cast<sig_atomic_t>(pid); }
