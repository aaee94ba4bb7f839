// Temporary files and their removal on every path. The signal handler may run at any point, so
// what it reads is kept consistent with signals blocked: a slot's path is complete before its state
// says it is named, and the state changes before the path is reused or rewritten. The handler calls
// only kill, unlink, sigaction and raise, all async-signal-safe.
#include "assembly/tempfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assembly/messages.h"

namespace {

// Room for a directory name, the separator and the name part; longer directories are refused.
constexpr size_t temp_path_room = 4096;
constexpr const char* temp_name_part = "/bicdriver-XXXXXX";

// A slot is free, holds a file under its name, or holds a file whose name was dropped: then
// temp_paths is its /dev/fd alias, temp_names the name it had and held_fd keeps it alive.
enum : int { slot_free = 0, slot_named = 1, slot_unnamed = 2 };

char temp_paths[max_temp_files][temp_path_room];
char temp_names[max_temp_files][temp_path_room];
int held_fd[max_temp_files];
volatile sig_atomic_t temp_state[max_temp_files];
volatile sig_atomic_t signal_child = 0;
// The output file this run created and has not finished; set only while output_watched is 1.
const char* created_output = nullptr;
volatile sig_atomic_t output_watched = 0;
bool handlers_installed = false;

const int caught_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                              SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM};

void unlink_all_in_handler() {
  for (int i = 0; i < max_temp_files; i++) {
    if (temp_state[i] == slot_named) unlink(temp_paths[i]);
  }
  if (output_watched) unlink(created_output);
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

// The slot whose path pointer is path, or -1. Only addresses are compared, so a path of another
// thread or of the user is never read.
int slot_of(const char* path) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(path);
  const uintptr_t first = reinterpret_cast<uintptr_t>(temp_paths);
  if (at < first || at - first >= sizeof temp_paths) return -1;
  const uintptr_t offset = at - first;
  return offset % temp_path_room == 0 ? static_cast<int>(offset / temp_path_room) : -1;
}

// Forgets slot i, unlinking its name when it still has one; signals are blocked by the caller.
void release_slot(int i) {
  if (temp_state[i] == slot_named) unlink(temp_paths[i]);
  if (temp_state[i] == slot_unnamed) close(held_fd[i]);
  temp_state[i] = slot_free;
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
    if (temp_state[i] == slot_free) slot = i;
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
  temp_state[slot] = slot_named;
  return path;
}

void remove_temp_file(const char* path) {
  caught_signal_block guard;
  const int i = slot_of(path);
  if (i >= 0 && temp_state[i] != slot_free) release_slot(i);
}

void remove_temp_files() {
  caught_signal_block guard;
  for (int i = 0; i < max_temp_files; i++) {
    if (temp_state[i] != slot_free) release_slot(i);
  }
}

// The alias is checked to reach the held file (same device and inode) before the name goes, so
// that a system without /dev/fd keeps the named file and the run goes on as before.
bool drop_temp_file_name(const char* path) {
  caught_signal_block guard;
  const int i = slot_of(path);
  if (i < 0 || temp_state[i] != slot_named) return false;
  const int fd = open(temp_paths[i], O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  char alias[32];
  snprintf(alias, sizeof alias, "/dev/fd/%d", fd);
  struct stat held_st, alias_st;
  if (fstat(fd, &held_st) != 0 || stat(alias, &alias_st) != 0 ||
      held_st.st_dev != alias_st.st_dev || held_st.st_ino != alias_st.st_ino ||
      unlink(temp_paths[i]) != 0) {
    close(fd);
    return false;
  }
  strcpy(temp_names[i], temp_paths[i]);
  strcpy(temp_paths[i], alias);
  held_fd[i] = fd;
  temp_state[i] = slot_unnamed;
  return true;
}

const char* temp_file_shown_name(const char* path) {
  const int i = slot_of(path);
  return i >= 0 && temp_state[i] == slot_unnamed ? temp_names[i] : path;
}

void watch_created_output(const char* path) {
  install_handlers();
  caught_signal_block guard;
  created_output = path;
  output_watched = 1;
}

void settle_created_output(const char* path, bool finished) {
  caught_signal_block guard;
  if (!output_watched || path != created_output) return;
  if (!finished) unlink(created_output);
  output_watched = 0;
}

void set_signal_child(pid_t pid) { signal_child = static_cast<sig_atomic_t>(pid); }

bool ignore_file_size_signal() {
  struct sigaction ign, old;
  memset(&ign, 0, sizeof ign);
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  if (sigaction(SIGXFSZ, &ign, &old) != 0) return false;
  return old.sa_handler == SIG_DFL;
}
