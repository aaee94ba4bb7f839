// Command line and pipeline of the driver. The miner is started with an argument vector, never
// through a shell, so no character of a file name is ever taken as command syntax.
#include "bicdriver/pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assembly/alloc.h"
#include "assembly/assembly.h"
#include "readers/input_convert.h"
#include "assembly/messages.h"
#include "assembly/parallel.h"
#include "progress/driver_progress.h"
#include "assembly/reader.h"
#include "assembly/threads.h"
#include "assembly/tempfile.h"
#include "assembly/transpose.h"

extern char** environ;

int parse_int(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isspace(*p)) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  // Saturates at INT_MAX + 1, the magnitude of INT_MIN; further digits change nothing.
  int64_t magnitude = 0;
  for (; static_cast<unsigned>(*p - '0') < 10; p++) {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*p - '0');
  }
  if (magnitude > static_cast<int64_t>(INT_MAX) + 1) magnitude = static_cast<int64_t>(INT_MAX) + 1;
  int64_t v = negative ? -magnitude : magnitude;
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// True when path, which does not exist, would be created as the solution file: its directory is
// the current directory and its last component is the solution file's name.
static bool would_be_solution_file(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  if (strcmp(base, solution_filename) != 0) return false;
  if (!slash) return true;
  size_t dir_len = slash == path ? 1 : static_cast<size_t>(slash - path);
  char* dir = alloc_of<char>(dir_len + 1);
  if (!dir) return false;
  memcpy(dir, path, dir_len);
  dir[dir_len] = '\0';
  struct stat dir_st, cwd_st;
  bool same = stat(dir, &dir_st) == 0 && stat(".", &cwd_st) == 0 &&
              dir_st.st_dev == cwd_st.st_dev && dir_st.st_ino == cwd_st.st_ino;
  free(dir);
  return same;
}

bool is_solution_file(const char* path) {
  struct stat path_st, sol_st;
  if (stat(path, &path_st) != 0) return would_be_solution_file(path);
  if (stat(solution_filename, &sol_st) != 0) return would_be_solution_file(path);
  return path_st.st_dev == sol_st.st_dev && path_st.st_ino == sol_st.st_ino;
}

// Whether two names reach one existing file (same device and inode), however they are written.
static bool same_existing_file(const char* a, const char* b) {
  struct stat a_st, b_st;
  return stat(a, &a_st) == 0 && stat(b, &b_st) == 0 && a_st.st_dev == b_st.st_dev &&
         a_st.st_ino == b_st.st_ino;
}

// Removes a solution file left by another run; its absence is fine.
static bool remove_stale_solution() {
  if (unlink(solution_filename) == 0 || errno == ENOENT) return true;
  msg_cannot_remove(solution_filename);
  return false;
}

// The miner's channel back to the driver: an inherited pipe whose write end's number and the
// driver's process id the miner finds in this variable, as "FD:PID". A miner that knows it binds
// its life to the driver's and writes one byte per report; one that does not (a stand-in, an older
// build) writes nothing and is run as before.
constexpr const char* channel_variable = "ORX_DRIVER_CHANNEL";
// The data file is read for good and the solution file is open.
constexpr char report_loaded = 'L';
// The solution file is written and closed; the process exits next.
constexpr char report_end = 'E';

// What the miner reported before it ended.
struct miner_reports {
  bool loaded, ended;
};

// Set once by driver_main: SIGXFSZ had its default action, which the miner gets back.
static bool file_size_signal_default = false;

// The driver's environment for the miner, with entry in place of any channel variable it held;
// the array is the caller's to free, the strings stay the environment's. nullptr (message
// printed) when there is no memory.
static char** miner_environment(char* entry) {
  const size_t name_len = strlen(channel_variable);
  size_t n = 0;
  while (environ[n]) n++;
  char** envp = alloc_of<char*>(n + 2);
  if (!envp) return nullptr;
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    const char* e = environ[i];
    if (strncmp(e, channel_variable, name_len) == 0 && e[name_len] == '=') continue;
    envp[k++] = environ[i];
  }
  envp[k++] = entry;
  envp[k] = nullptr;
  return envp;
}

// Starts the miner with argv, the write end `channel` (-1 for none) open under its own number
// and named in its environment. The pid, or -1 when it cannot start (message printed only when
// memory ran out: out_of_memory is set then). The miner's death signal follows the thread that
// starts it, so this runs on the main thread, which lives as long as the process.
static pid_t spawn_miner(char* const* argv, int channel, bool& out_of_memory) {
  out_of_memory = false;
  char entry[64];
  snprintf(entry, sizeof entry, "%s=%d:%ld", channel_variable, channel,
           static_cast<long>(getpid()));
  char** envp = channel >= 0 ? miner_environment(entry) : environ;
  if (!envp) {
    out_of_memory = true;
    return -1;
  }
  pid_t pid = -1;
  {
    // The caught signals wait until the handler knows the miner: one that came in between
    // would end the driver without passing it on, and the miner would run on alone. The miner
    // starts with the mask the driver had before.
    caught_signal_block guard;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) == 0) {
      if (posix_spawn_file_actions_init(&actions) == 0) {
        sigset_t dfl;
        sigemptyset(&dfl);
        if (file_size_signal_default) sigaddset(&dfl, SIGXFSZ);
        posix_spawnattr_setsigmask(&attr, &guard.old);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // A dup2 onto its own number clears close-on-exec in the child alone.
        if (channel >= 0) posix_spawn_file_actions_adddup2(&actions, channel, channel);
        if (posix_spawnp(&pid, argv[0], &actions, &attr, argv, envp) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
      }
      posix_spawnattr_destroy(&attr);
    }
    if (pid > 0) set_signal_child(pid);
  }
  if (envp != environ) free(envp);
  return pid;
}

// A descriptor that polls readable once pid has ended, or -1 where the system has none.
static int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// A running miner and what it has reported: the read end of its channel (non-blocking, -1 for
// none) and a descriptor that polls readable once it has ended (-1 where the system has none).
struct miner_watch {
  const char* miner_name;
  const char* data_filename;
  pid_t pid;
  int channel;
  int process_fd;
  miner_reports got;
  bool exited;    // the process descriptor showed the end
  bool finished;  // no report can come any more: the pipe ended or the miner did
};

// Reads the reports there are and, when none was there, waits up to timeout_ms (-1: until one
// comes or the miner ends) for some. The end of the pipe, or the miner's end as its process
// descriptor shows it (a process it started may hold the write end on), finishes the watch. On
// the loaded report the name of a temporary data file goes, so that not even a killed driver
// leaves it behind.
static void pump_reports(miner_watch& w, int timeout_ms) {
  if (w.channel < 0) {
    w.finished = true;
    return;
  }
  bool got_some = false;
  for (;;) {
    char bytes[64];
    const ssize_t n = read(w.channel, bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; i++) {
        if (bytes[i] == report_loaded && !w.got.loaded) {
          w.got.loaded = true;
          drop_temp_file_name(w.data_filename);
        }
        if (bytes[i] == report_end) w.got.ended = true;
      }
      got_some = true;
      continue;
    }
    // Everything the miner wrote before it ended is read by the pass after its end shows.
    if (n == 0 || (errno != EAGAIN && errno != EINTR) || w.exited) {
      w.finished = true;
      return;
    }
    if (got_some) return;
    pollfd fds[2] = {{w.channel, POLLIN, 0}, {w.process_fd, POLLIN, 0}};
    const int ready = poll(fds, w.process_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      w.finished = true;
      return;
    }
    if (ready > 0 && w.process_fd >= 0 && (fds[1].revents & POLLIN)) w.exited = true;
    if (ready == 0 || (ready < 0 && timeout_ms >= 0)) return;
  }
}

// Starts the miner with the five arguments and a channel. False when it could not start: ok then
// tells whether the run goes on (it does unless memory ran out, message printed).
static bool start_miner(miner_watch& w, const char* miner_name, const char* data_filename,
                        int data_type, int nmin_sup, int nmin_size, bool& ok) {
  char type_word[12], sup_word[12], size_word[12];
  snprintf(type_word, sizeof type_word, "%d", data_type);
  snprintf(sup_word, sizeof sup_word, "%d", nmin_sup);
  snprintf(size_word, sizeof size_word, "%d", nmin_size);
  char* argv[] = {const_cast<char*>(miner_name), const_cast<char*>(data_filename), type_word,
                  sup_word, size_word, const_cast<char*>(solution_filename), nullptr};
  // Without a pipe the miner runs as it did before there was one: unwatched.
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) == 0) fcntl(ends[0], F_SETFL, O_NONBLOCK);
  bool out_of_memory;
  const pid_t pid = spawn_miner(argv, ends[1], out_of_memory);
  if (ends[1] >= 0) close(ends[1]);
  w = miner_watch{miner_name, data_filename, pid, ends[0], -1, {false, false}, false, false};
  if (pid < 0) {
    if (ends[0] >= 0) close(ends[0]);
    ok = !out_of_memory;
    return false;
  }
  if (w.channel >= 0) w.process_fd = open_process_fd(pid);
  return true;
}

// Reads the reports to the end and waits for the miner. A killed or crashed miner leaves a
// partial solution file, which must not pass for a result; so does one that failed after it
// opened the solution file. One that failed before it (a data file it cannot read, a number out
// of range) leaves none, and the run goes on to the driver's own messages as it always has.
static bool finish_miner(miner_watch& w) {
  while (!w.finished) pump_reports(w, -1);
  if (w.process_fd >= 0) close(w.process_fd);
  if (w.channel >= 0) close(w.channel);
  w.process_fd = w.channel = -1;
  int status = 0;
  while (waitpid(w.pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  set_signal_child(0);
  if (WIFSIGNALED(status)) {
    msg_miner_signal(w.miner_name, WTERMSIG(status));
    return false;
  }
  if (w.got.loaded && !w.got.ended) {
    msg_miner_failed(w.miner_name);
    return false;
  }
  return true;
}

bool run_miner(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
               int nmin_size) {
  miner_watch w;
  bool ok;
  if (!start_miner(w, miner_name, data_filename, data_type, nmin_sup, nmin_size, ok)) return ok;
  return finish_miner(w);
}

// The guards of both sides: neither the data nor the output file may be the solution file, and
// the output may not be the data file. False (message printed) when one fails.
static bool files_are_distinct(const char* data_filename, const char* output_filename) {
  if (is_solution_file(data_filename)) {
    msg_data_is_solution(solution_filename);
    return false;
  }
  if (is_solution_file(output_filename)) {
    msg_output_is_solution(solution_filename);
    return false;
  }
  // Writing the bicliques would replace the data they were computed from.
  if (same_existing_file(output_filename, data_filename)) {
    msg_output_is_data(data_filename);
    return false;
  }
  return true;
}

static bool run_overlapped(const char* miner_name, const char* data_filename, int data_type,
                           int nmin_sup, int nmin_size, const char* output_filename,
                           bool exchanged);

bool run_pipeline(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
                  int nmin_size, const char* output_filename) {
  if (!files_are_distinct(data_filename, output_filename)) return false;
  if (!remove_stale_solution()) return false;
  msg_command_line(miner_name, data_filename, data_type, nmin_sup, nmin_size, solution_filename);
  // The echo must reach a file or pipe before anything the miner prints to the same output.
  fflush(stdout);
  if (driver_threads > 1) {
    return run_overlapped(miner_name, data_filename, data_type, nmin_sup, nmin_size,
                          output_filename, false);
  }
  if (!run_miner(miner_name, data_filename, data_type, nmin_sup, nmin_size)) return false;
  progress_start();
  return post_process(data_filename, data_type, nmin_sup, nmin_size, solution_filename,
                      output_filename);
}

// The thresholds of the passes and the assembly in the mode of data_type: graphs take the larger
// (L) and the smaller (S) of the two.
struct mode_bounds {
  bool graph;
  int L, S;
  int sup_bound, size_bound;  // of the assembly
};

static mode_bounds bounds_of(int data_type, int nmin_sup, int nmin_size) {
  const bool graph = data_type != 0;
  const int L = nmin_sup > nmin_size ? nmin_sup : nmin_size;
  const int S = nmin_sup > nmin_size ? nmin_size : nmin_sup;
  return graph ? mode_bounds{true, L, S, L, S} : mode_bounds{false, L, S, nmin_sup, nmin_size};
}

// The two passes of the mode and the hit counters; counts lives only between the passes. False
// (message printed, nothing kept) on a failure.
static bool build_lists(const char* data_filename, const mode_bounds& b, int nmin_sup,
                        int nmin_size) {
  lists = nullptr;
  list_store = nullptr;
  counts_table counts{nullptr, 0};
  bool ok;
  if (b.graph) {
    ok = count_rows(data_filename, counts) && build_row_lists(data_filename, b.L, b.S, counts);
  } else {
    ok = count_items(data_filename, nmin_size, counts) &&
         build_item_lists(data_filename, nmin_sup, nmin_size, counts);
  }
  free_counts(counts);
  if (ok && !alloc_hits()) {
    free_lists();
    ok = false;
  }
  return ok;
}

// The assembly on built lists, which it releases.
static bool assemble_built(const mode_bounds& b, int data_type, const char* solution_file,
                           const char* output_filename) {
  const bool ok =
      write_bicliques(solution_file, data_type, b.sup_bound, b.size_bound, output_filename);
  free_lists();
  free_hits();
  return ok;
}

bool post_process(const char* data_filename, int data_type, int nmin_sup, int nmin_size,
                  const char* solution_file, const char* output_filename) {
  const mode_bounds b = bounds_of(data_type, nmin_sup, nmin_size);
  if (!build_lists(data_filename, b, nmin_sup, nmin_size)) return false;
  return assemble_built(b, data_type, solution_file, output_filename);
}

// A file that this open creates is watched from the moment it exists: signals wait meanwhile, so
// none finds it made but not yet known. One that existed (a symbolic link too, followed as
// before) is only truncated.
static int create_or_open_output(const char* output_filename) {
  caught_signal_block guard;
  int fd = open(output_filename, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    watch_created_output(output_filename);
  } else if (errno == EEXIST) {
    fd = open(output_filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  return fd;
}

// Opens the output file as the assembly does: created or emptied, never the solution file. The
// descriptor, or -1 when it cannot be opened (message printed, not fatal), or -2 when it is the
// solution file or cannot be emptied (message printed, fatal).
int open_exchanged_output(const char* output_filename, const char* solution_file) {
  int fd = create_or_open_output(output_filename);
  if (fd < 0) {
    msg_cannot_write(output_filename);
    return -1;
  }
  struct stat out_st, sol_st;
  if (fstat(fd, &out_st) == 0 && stat(solution_file, &sol_st) == 0 &&
      out_st.st_dev == sol_st.st_dev && out_st.st_ino == sol_st.st_ino) {
    close(fd);
    msg_output_is_solution(solution_file);
    settle_created_output(output_filename, false);
    return -2;
  }
  if (S_ISREG(out_st.st_mode) && ftruncate(fd, 0) != 0) {
    close(fd);
    msg_write_failed(output_filename);
    settle_created_output(output_filename, false);
    return -2;
  }
  return fd;
}

// post_process on the transposed file, whose closed sets are row sets and whose partner sets are
// items: the thresholds change places, the assembly writes (rows, items) pairs to a temporary
// file, and those reach the output with their two lines exchanged, items first. The solution and
// the output file are opened in the order and with the messages of the assembly.
namespace {

// The two passes over the data file on a thread of their own while the miner runs. The thread
// reads the file through a descriptor opened before the miner started (as /dev/fd/N), so the
// name may go meanwhile, and its messages wait in its own sink, shown with the file's name,
// until the miner has ended: they come out where the passes' messages always came.
struct passes_job {
  int fd;
  char path[32];
  char* shown;
  mode_bounds bounds;
  int nmin_sup, nmin_size;
  msg_sink msgs;
  bool ok;
  pthread_t id;
  bool started;
};

void* run_passes(void* arg) {
  passes_job& job = *static_cast<passes_job*>(arg);
  msg_capture(&job.msgs);
  msg_alias(job.path, job.shown);
  job.ok = build_lists(job.path, job.bounds, job.nmin_sup, job.nmin_size);
  msg_alias(nullptr, nullptr);
  msg_capture(nullptr);
  return nullptr;
}

// Starts the passes over data_filename when it is a regular file that /dev/fd reaches (a pipe or
// a device would hand the miner's bytes to the driver); otherwise job.started stays false.
void start_passes(passes_job& job, const char* data_filename, const mode_bounds& b,
                  int nmin_sup, int nmin_size) {
  job = passes_job{};
  job.fd = -1;
  job.bounds = b;
  job.nmin_sup = nmin_sup;
  job.nmin_size = nmin_size;
  const char* shown = temp_file_shown_name(data_filename);
  // No message may come out while the miner runs: without memory the passes wait for it.
  job.shown = static_cast<char*>(malloc(strlen(shown) + 1));
  if (!job.shown) return;
  strcpy(job.shown, shown);
  job.fd = open(data_filename, O_RDONLY | O_CLOEXEC);
  struct stat held_st, alias_st;
  if (job.fd < 0 || fstat(job.fd, &held_st) != 0 || !S_ISREG(held_st.st_mode)) return;
  snprintf(job.path, sizeof job.path, "/dev/fd/%d", job.fd);
  if (stat(job.path, &alias_st) != 0 || alias_st.st_dev != held_st.st_dev ||
      alias_st.st_ino != held_st.st_ino) {
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 20);
  {
    // The caught signals stay with the main thread, which passes them on to the miner.
    caught_signal_block guard;
    job.started = pthread_create(&job.id, &attr, run_passes, &job) == 0;
  }
  pthread_attr_destroy(&attr);
}

// Waits for the passes; the lists are then this thread's to read.
void join_passes(passes_job& job) {
  if (job.started) pthread_join(job.id, nullptr);
}

void release_passes(passes_job& job) {
  if (job.fd >= 0) close(job.fd);
  free(job.shown);
  free(job.msgs.text);
  job.fd = -1;
  job.shown = nullptr;
  job.msgs.text = nullptr;
}

// Writes held message text out and empties it; a sink that lost text ends with the message of
// exhausted memory, as the lost text's own absence would otherwise go unsaid.
void release_held(msg_sink& held) {
  msg_raw(held.text, held.len);
  if (held.lost) msg_out_of_memory();
  held.len = 0;
  held.lost = false;
}

// The assembly of a solution file that the miner is still writing. Its messages are held until
// the miner has ended; then (in the order they were made, so in the one-thread run's order)
// they come out and later ones go straight out, or, when the miner failed, they are dropped
// and only the miner's failure is told. A transposed run writes its pairs file meanwhile and
// opens its output once the miner has ended, where the one-thread run opens it.
struct follow_state {
  miner_watch* w;
  msg_sink held;
  const char* output_filename;
  bool created;    // the run created the output file: it goes when the miner fails
  bool exchanged;  // a transposed run: the output is opened after the miner
  int out_fd;      // and its descriptor then, or what open_after_miner gave
  bool done;       // the miner's end has been settled
  bool miner_ok;   // it ended well
  bool go_on;      // and the run goes on to its count line: the held messages were let out
};

// Most message text held while the miner runs; beyond it the driver waits for the miner.
constexpr size_t held_limit = size_t{1} << 20;

void drop_held(void* ctx) {
  follow_state& f = *static_cast<follow_state*>(ctx);
  f.held.len = 0;
  f.held.lost = false;
  msg_capture_limit(held_limit, drop_held, &f);
}

// What a transposed run does first after its miner, as post_process_exchanged: the solution
// file must open, then the output. The output's descriptor, or -1 (message printed, the run
// ends well) or -2 (message printed, the run fails) as open_exchanged_output answers.
int open_after_miner(const char* output_filename) {
  nbicliques = 0;
  FILE* solution = fopen(solution_filename, "r");
  if (!solution) {
    msg_cannot_read(solution_filename);
    return -1;
  }
  fclose(solution);
  return open_exchanged_output(output_filename, solution_filename);
}

// Settles the miner's end once: waits for it, tells a failure, and lets the held messages out.
void settle_miner(follow_state& f) {
  if (f.done) return;
  f.done = true;
  msg_capture_limit(0, nullptr, nullptr);
  msg_capture(nullptr);
  f.miner_ok = finish_miner(*f.w);
  f.go_on = f.miner_ok;
  if (f.go_on && f.exchanged) {
    f.out_fd = open_after_miner(f.output_filename);
    f.go_on = f.out_fd >= 0;
  }
  if (!f.go_on) {
    // The rest of the assembly reads what the miner left; nothing of it is wanted.
    f.held.len = 0;
    msg_capture(&f.held);
    msg_capture_limit(held_limit, drop_held, &f);
    return;
  }
  release_held(f.held);
  // From here on the run is where the one-thread run is after its miner: the status line shows,
  // and the output file is the run's as a written one is.
  if (f.created) settle_created_output(f.output_filename, true);
  f.created = false;
  progress_start();
}

void held_full(void* ctx) { settle_miner(*static_cast<follow_state*>(ctx)); }

// At the end of the bytes written so far: more may come while the miner has not ended.
bool wait_for_solutions(void* ctx) {
  follow_state& f = *static_cast<follow_state*>(ctx);
  if (f.done) return false;
  pump_reports(*f.w, 2);
  if (!f.w->got.ended && !f.w->finished) return true;
  settle_miner(f);
  return false;
}

// The output opened early, while the miner runs: only when what is written before the miner's
// end can be undone or is never seen, that is when this open creates the file (it is removed
// again when the miner fails) or the output is the null device. -1 otherwise, and nothing is
// printed: the output is then opened after the miner, as ever.
int open_output_early(const char* output_filename, bool& created) {
  created = false;
  int fd;
  {
    caught_signal_block guard;
    fd = open(output_filename, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      watch_created_output(output_filename);
      created = true;
      return fd;
    }
  }
  if (errno != EEXIST) return -1;
  struct stat out_st, null_st;
  if (stat(output_filename, &out_st) != 0 || !S_ISCHR(out_st.st_mode) ||
      stat("/dev/null", &null_st) != 0 || !S_ISCHR(null_st.st_mode) ||
      out_st.st_rdev != null_st.st_rdev) {
    return -1;
  }
  return open(output_filename, O_WRONLY | O_CLOEXEC);
}

// The pairs file of a transposed run, made while the miner runs: its message, when none can be
// made, waits for the sequential path, which tries again after the miner. nullptr then.
const char* make_pairs_quietly(int& fd) {
  msg_sink quiet{nullptr, 0, 0, false};
  msg_capture(&quiet);
  const char* pairs = create_temp_file(fd);
  msg_capture(nullptr);
  free(quiet.text);
  if (pairs) drop_temp_file_name(pairs);
  return pairs;
}

}  // namespace

// The transposed run after its miner, the lists built beforehand when built is set (its
// messages and result are then what the passes gave).
static bool post_process_exchanged(const char* transposed, int nmin_sup, int nmin_size,
                                   const char* solution_file, const char* output_filename,
                                   passes_job* built);

// A run after its echo, on more than one thread: the passes run beside the miner (started here
// on data_filename with data_type and the miner's thresholds), and once the miner has opened the
// solution file, the assembly follows it as it grows, into the output when it may be written
// early (open_output_early) or, for a transposed run (exchanged), into its pairs file. Every
// message, byte and status is the one-thread run's.
static bool run_overlapped(const char* miner_name, const char* data_filename, int data_type,
                           int nmin_sup, int nmin_size, const char* output_filename,
                           bool exchanged) {
  // The thresholds of the user's side: a transposed run's miner has them exchanged.
  const int user_sup = exchanged ? nmin_size : nmin_sup;
  const int user_size = exchanged ? nmin_sup : nmin_size;
  miner_watch w;
  bool ok;
  if (!start_miner(w, miner_name, data_filename, data_type, nmin_sup, nmin_size, ok)) {
    if (!ok) return false;
    progress_start();
    if (exchanged) {
      return post_process_exchanged(data_filename, user_sup, user_size, solution_filename,
                                    output_filename, nullptr);
    }
    return post_process(data_filename, data_type, nmin_sup, nmin_size, solution_filename,
                        output_filename);
  }
  const mode_bounds b = bounds_of(data_type, nmin_sup, nmin_size);
  passes_job job;
  start_passes(job, data_filename, b, nmin_sup, nmin_size);
  while (!w.got.loaded && !w.finished) pump_reports(w, -1);
  join_passes(job);
  // Follow only a miner that opened the solution file and is still writing it.
  FILE* solution = nullptr;
  int fd = -1;
  bool created = false;
  const char* pairs = nullptr;
  if (job.started && job.ok && w.got.loaded && !w.got.ended && !w.finished) {
    solution = fopen(solution_filename, "r");
    if (solution && exchanged) {
      pairs = make_pairs_quietly(fd);
    } else if (solution) {
      fd = open_output_early(output_filename, created);
    }
    if (fd < 0 && solution) {
      fclose(solution);
      solution = nullptr;
    }
  }
  if (!solution) {
    // The sequential order after the miner: its end, then the passes (or what they said), then
    // the assembly.
    const bool miner_ok = finish_miner(w);
    passes_job* built = job.started ? &job : nullptr;
    bool done;
    if (!miner_ok) {
      if (built && built->ok) {
        free_lists();
        free_hits();
      }
      done = false;
    } else {
      progress_start();
      if (exchanged) {
        done = post_process_exchanged(data_filename, user_sup, user_size, solution_filename,
                                      output_filename, built);
      } else if (!built) {
        done = post_process(data_filename, data_type, nmin_sup, nmin_size, solution_filename,
                            output_filename);
      } else {
        release_held(job.msgs);
        done = job.ok && assemble_built(b, data_type, solution_filename, output_filename);
      }
    }
    release_passes(job);
    return done;
  }
  follow_state f{&w, msg_sink{nullptr, 0, 0, false}, output_filename, created, exchanged, -1,
                 false, false, false};
  msg_capture(&f.held);
  msg_capture_limit(held_limit, held_full, &f);
  // What the passes said comes first, as it came before the assembly.
  msg_raw(job.msgs.text, job.msgs.len);
  release_passes(job);
  nbicliques = 0;
  const solution_follow follow{wait_for_solutions, &f};
  const char* sink = exchanged ? pairs : output_filename;
  const int64_t count = write_bicliques_following(solution, fd, sink, data_type, b.sup_bound,
                                                  b.size_bound, follow);
  fclose(solution);
  free_lists();
  free_hits();
  settle_miner(f);
  msg_capture_limit(0, nullptr, nullptr);
  msg_capture(nullptr);
  free(f.held.text);
  if (!f.go_on) {
    if (f.created) settle_created_output(output_filename, false);
    if (pairs) remove_temp_file(pairs);
    // A transposed run whose output could not be opened ends as the one-thread run does then.
    return f.miner_ok && f.out_fd == -1;
  }
  if (count < 0) {
    if (exchanged) {
      close(f.out_fd);
      remove_temp_file(pairs);
      settle_created_output(output_filename, false);
    }
    return false;
  }
  // The count line ends the assembly's output: the status line is gone before it.
  progress_stop();
  msg_count(count);
  nbicliques = count;
  if (!exchanged) return true;
  remove_temp_file(data_filename);
  ok = write_exchanged(pairs, f.out_fd, output_filename);
  remove_temp_file(pairs);
  settle_created_output(output_filename, ok);
  return ok;
}

static bool post_process_exchanged(const char* transposed, int nmin_sup, int nmin_size,
                                   const char* solution_file, const char* output_filename,
                                   passes_job* built) {
  // Lists built beside the miner are released on the ways that do not reach the assembly.
  const bool have_lists = built && built->ok;
  nbicliques = 0;
  FILE* solution = fopen(solution_file, "r");
  if (!solution) {
    msg_cannot_read(solution_file);
    if (have_lists) {
      free_lists();
      free_hits();
    }
    return true;
  }
  fclose(solution);
  int fd = open_exchanged_output(output_filename, solution_file);
  if (fd < 0) {
    if (have_lists) {
      free_lists();
      free_hits();
    }
    return fd == -1;
  }
  int pairs_fd;
  const char* pairs = create_temp_file(pairs_fd);
  bool ok = pairs != nullptr;
  if (!ok && have_lists) {
    free_lists();
    free_hits();
  }
  if (ok) {
    close(pairs_fd);
    // Only descriptors reach the pairs from here on: the file needs no name.
    drop_temp_file_name(pairs);
    if (!built) {
      ok = post_process(transposed, 0, nmin_size, nmin_sup, solution_file, pairs);
    } else {
      release_held(built->msgs);
      ok = built->ok && assemble_built(bounds_of(0, nmin_size, nmin_sup), 0, solution_file, pairs);
    }
  }
  remove_temp_file(transposed);
  if (ok) {
    ok = write_exchanged(pairs, fd, output_filename);
  } else {
    close(fd);
  }
  remove_temp_file(pairs);
  settle_created_output(output_filename, ok);
  return ok;
}

bool run_pipeline_sides(const char* miner_name, const char* data_filename, int data_type,
                        int nmin_sup, int nmin_size, const char* output_filename,
                        transpose_mode mode) {
  // A graph is its own transpose: there is no other side to choose.
  if (mode == transpose_mode::no || data_type != 0) {
    return run_pipeline(miner_name, data_filename, data_type, nmin_sup, nmin_size,
                        output_filename);
  }
  if (!files_are_distinct(data_filename, output_filename)) return false;
  bool ok;
  const char* transposed = transpose_data(data_filename, mode, ok);
  if (!ok) return false;
  if (!transposed) {
    return run_pipeline(miner_name, data_filename, data_type, nmin_sup, nmin_size,
                        output_filename);
  }
  // A converted data file is not read again once it is transposed.
  drop_temp_file_name(data_filename);
  // On the transposed file the row sets are the itemsets: nmin_size bounds their support.
  ok = remove_stale_solution();
  if (ok) {
    msg_command_line(miner_name, transposed, 0, nmin_size, nmin_sup, solution_filename);
    fflush(stdout);
    if (driver_threads > 1) {
      ok = run_overlapped(miner_name, transposed, 0, nmin_size, nmin_sup, output_filename, true);
    } else {
      ok = run_miner(miner_name, transposed, 0, nmin_size, nmin_sup);
      if (ok) progress_start();
      ok = ok && post_process_exchanged(transposed, nmin_sup, nmin_size, solution_filename,
                                        output_filename, nullptr);
    }
  }
  // Only this run's file: a converted data file and its pairs file outlive it.
  remove_temp_file(transposed);
  return ok;
}

namespace {

struct mapper_job {
  int in, fd;
  const char* output_filename;
  bool ok;
};

void* run_mapper(void* arg) {
  mapper_job* job = static_cast<mapper_job*>(arg);
  job->ok = write_mapped_from(job->in, "pipe", job->fd, job->output_filename);
  return nullptr;
}

// The run on the converted file with the bicliques going through a pipe (reopened by the
// assembly as /dev/fd/N) to a thread that maps them into fd as they come, so they are never
// written out and read back. False when the pipe or the thread cannot be had: nothing has run
// then and fd is still open. Otherwise fd is closed and ok holds the run's result.
bool run_through_pipe(const char* miner_name, const char* dense, int nmin_sup, int nmin_size,
                      const char* output_filename, transpose_mode mode, int fd, bool& ok) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  char name[32];
  snprintf(name, sizeof name, "/dev/fd/%d", ends[1]);
  struct stat st;
  mapper_job job{ends[0], fd, output_filename, false};
  pthread_t mapper;
  bool started;
  {
    // The mapper leaves the caught signals to this thread, which passes them on to the miner.
    caught_signal_block guard;
    started = stat(name, &st) == 0 && pthread_create(&mapper, nullptr, run_mapper, &job) == 0;
  }
  if (!started) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  ok = run_pipeline_sides(miner_name, dense, 0, nmin_sup, nmin_size, name, mode);
  // The mapper reads to the end of the pipe, which comes once this last write end is closed.
  close(ends[1]);
  pthread_join(mapper, nullptr);
  ok = ok && job.ok;
  return true;
}

}  // namespace

bool run_pipeline_input(const char* miner_name, const char* data_filename, int nmin_sup,
                        int nmin_size, const char* output_filename, transpose_mode mode,
                        const input_options& in) {
  if (!files_are_distinct(data_filename, output_filename)) return false;
  const char* dense = convert_input(data_filename, in);
  if (!dense) {
    free_input_maps();
    return false;
  }
  bool ok;
  nbicliques = 0;
  const int fd = open_exchanged_output(output_filename, solution_filename);
  if (fd < 0) {
    ok = fd == -1;
  } else if (!run_through_pipe(miner_name, dense, nmin_sup, nmin_size, output_filename, mode,
                               fd, ok)) {
    int pairs_fd;
    const char* pairs = create_temp_file(pairs_fd);
    if (!pairs) {
      close(fd);
      ok = false;
    } else {
      close(pairs_fd);
      drop_temp_file_name(pairs);
      ok = run_pipeline_sides(miner_name, dense, 0, nmin_sup, nmin_size, pairs, mode);
      if (ok) {
        ok = write_mapped(pairs, fd, output_filename);
      } else {
        close(fd);
      }
      remove_temp_file(pairs);
    }
  }
  remove_temp_file(dense);
  free_input_maps();
  settle_created_output(output_filename, ok);
  return ok;
}

// Value of an option word "--name=value" for the given name, or nullptr for another word.
static const char* option_value(const char* word, const char* name) {
  const size_t len = strlen(name);
  return strncmp(word, name, len) == 0 && word[len] == '=' ? word + len + 1 : nullptr;
}

bool parse_options(int argc, char** argv, int& first, transpose_mode& mode) {
  input_options in;
  return parse_options(argc, argv, first, mode, in);
}

// Reads an --input or --sep word into in; false (message printed) for a bad value.
static bool input_option(const char* word, const char* input, const char* sep, input_options& in) {
  if (input) {
    if (strcmp(input, "rows") == 0) {
      in.mode = input_mode::rows;
    } else if (strcmp(input, "edges") == 0) {
      in.mode = input_mode::edges;
    } else if (strcmp(input, "names") == 0) {
      in.mode = input_mode::names;
    } else {
      msg_bad_input(word);
      return false;
    }
    return true;
  }
  if (strcmp(sep, "blank") == 0) {
    in.sep = ' ';
  } else if (strcmp(sep, "tab") == 0) {
    in.sep = '\t';
  } else if (strcmp(sep, "comma") == 0) {
    in.sep = ',';
  } else if (sep[0] != '\0' && sep[1] == '\0' && sep[0] != '\n' && sep[0] != '"') {
    in.sep = static_cast<unsigned char>(sep[0]);
  } else {
    msg_bad_sep(word);
    return false;
  }
  return true;
}

// Reads a --transpose word into mode; false (message printed) for a bad value.
static bool transpose_option(const char* word, const char* value, transpose_mode& mode) {
  if (strcmp(value, "no") == 0) {
    mode = transpose_mode::no;
  } else if (strcmp(value, "yes") == 0) {
    mode = transpose_mode::yes;
  } else if (strcmp(value, "auto") == 0) {
    mode = transpose_mode::automatic;
  } else {
    msg_bad_transpose(word);
    return false;
  }
  return true;
}

// An option given again must repeat its value (the same byte for --sep: "tab" and a tab are one
// value): first_word is the word that first gave it (nullptr: this is the first) and same tells
// whether word's value equals it. False (message printed) for another value.
static bool same_as_first(const char* word, const char*& first_word, bool same) {
  if (!first_word) {
    first_word = word;
    return true;
  }
  if (same) return true;
  msg_option_conflict(word, first_word);
  return false;
}

bool parse_options(int argc, char** argv, int& first, transpose_mode& mode, input_options& in) {
  first = 1;
  mode = transpose_mode::no;
  in = input_options{input_mode::rows, -1};
  // Five words or fewer are the five-word form or a usage error, whatever they start with.
  if (argc - 1 <= 5) return true;
  const char* first_input = nullptr;
  const char* first_sep = nullptr;
  const char* first_transpose = nullptr;
  while (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
    const char* word = argv[first++];
    if (strcmp(word, "--") == 0) break;
    const char* input = option_value(word, "--input");
    const char* sep = option_value(word, "--sep");
    if (input || sep) {
      const input_options before = in;
      if (!input_option(word, input, sep, in)) return false;
      const bool same = input ? in.mode == before.mode : in.sep == before.sep;
      if (!same_as_first(word, input ? first_input : first_sep, same)) return false;
      continue;
    }
    const char* value = option_value(word, "--transpose");
    if (!value) {
      msg_unknown_option(word);
      return false;
    }
    const transpose_mode before = mode;
    if (!transpose_option(word, value, mode)) return false;
    if (!same_as_first(word, first_transpose, mode == before)) return false;
  }
  if (in.sep >= 0 && in.mode != input_mode::names) {
    msg_sep_needs_names();
    return false;
  }
  return true;
}

int driver_main(int argc, char** argv) {
  file_size_signal_default = ignore_file_size_signal();
  int first;
  transpose_mode mode;
  input_options in;
  if (!parse_options(argc, argv, first, mode, in)) return 255;
  char** word = argv + first - 1;  // word[1] to word[5]: the five words
  if (argc - first != 5) {
    msg_usage(argc > 0 && argv[0] ? argv[0] : "bicdriver");  // an exec may pass no argument 0
    return 0;
  }
  int data_type = parse_int(word[2]);
  int nmin_sup = parse_int(word[3]);
  if (nmin_sup < 1) {
    msg_threshold();
    return 0;
  }
  int nmin_size = parse_int(word[4]);
  if (nmin_size < 1) {
    msg_threshold();
    return 0;
  }
  // Checked before the miner starts and before any file is touched; the miner, which inherits
  // the environment, reads the same variable.
  if (!thread_count_of_process(driver_threads)) {
    msg_bad_threads();
    return 255;
  }
  if (in.mode != input_mode::rows) {
    // Rows and items of a converted file are two sides; a graph's lines and numbers are one.
    if (data_type != 0) {
      msg_input_needs_type0(in.mode == input_mode::edges ? "--input=edges" : "--input=names");
      return 255;
    }
    const bool ok = run_pipeline_input("ORXnew", word[1], nmin_sup, nmin_size, word[5], mode, in);
    progress_stop();
    if (!ok) return 255;
    return static_cast<int>(nbicliques & 0xff);
  }
  const bool ok =
      run_pipeline_sides("ORXnew", word[1], data_type, nmin_sup, nmin_size, word[5], mode);
  progress_stop();
  if (!ok) return 255;
  return static_cast<int>(nbicliques & 0xff);
}
