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

// Reads the miner's reports from the read end `channel` (non-blocking) until the miner has
// ended: the end of the pipe, or the miner's end as its process descriptor shows it, since a
// process it started may hold the write end on. On the loaded report the name of a temporary
// data file goes, so that not even a killed driver leaves it behind.
static miner_reports read_reports(int channel, pid_t pid, const char* data_filename) {
  miner_reports got{false, false};
  const int process_fd = open_process_fd(pid);
  bool exited = false;
  for (;;) {
    char bytes[64];
    const ssize_t n = read(channel, bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; i++) {
        if (bytes[i] == report_loaded && !got.loaded) {
          got.loaded = true;
          drop_temp_file_name(data_filename);
        }
        if (bytes[i] == report_end) got.ended = true;
      }
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR) || exited) break;
    // Everything the miner wrote before it ended is read by the pass after its end shows.
    pollfd fds[2] = {{channel, POLLIN, 0}, {process_fd, POLLIN, 0}};
    if (poll(fds, process_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (process_fd >= 0 && (fds[1].revents & POLLIN)) exited = true;
  }
  if (process_fd >= 0) close(process_fd);
  return got;
}

bool run_miner(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
               int nmin_size) {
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
  if (pid < 0) {
    if (ends[0] >= 0) close(ends[0]);
    return !out_of_memory;
  }
  miner_reports got{false, false};
  if (ends[0] >= 0) {
    got = read_reports(ends[0], pid, data_filename);
    close(ends[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  set_signal_child(0);
  // A killed or crashed miner leaves a partial solution file, which must not pass for a result;
  // so does one that failed after it opened the solution file. One that failed before it (a data
  // file it cannot read, a number out of range) leaves none, and the run goes on to the
  // driver's own messages as it always has.
  if (WIFSIGNALED(status)) {
    msg_miner_signal(miner_name, WTERMSIG(status));
    return false;
  }
  if (got.loaded && !got.ended) {
    msg_miner_failed(miner_name);
    return false;
  }
  return true;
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

bool run_pipeline(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
                  int nmin_size, const char* output_filename) {
  if (!files_are_distinct(data_filename, output_filename)) return false;
  if (!remove_stale_solution()) return false;
  msg_command_line(miner_name, data_filename, data_type, nmin_sup, nmin_size, solution_filename);
  // The echo must reach a file or pipe before anything the miner prints to the same output.
  fflush(stdout);
  if (!run_miner(miner_name, data_filename, data_type, nmin_sup, nmin_size)) return false;
  progress_start();
  return post_process(data_filename, data_type, nmin_sup, nmin_size, solution_filename,
                      output_filename);
}

// The two passes of the mode; counts lives only between them.
static bool build_lists(const char* data_filename, bool graph, int L, int S, int nmin_sup,
                        int nmin_size) {
  counts_table counts{nullptr, 0};
  bool ok;
  if (graph) {
    ok = count_rows(data_filename, counts) && build_row_lists(data_filename, L, S, counts);
  } else {
    ok = count_items(data_filename, nmin_size, counts) &&
         build_item_lists(data_filename, nmin_sup, nmin_size, counts);
  }
  free_counts(counts);
  return ok;
}

bool post_process(const char* data_filename, int data_type, int nmin_sup, int nmin_size,
                  const char* solution_file, const char* output_filename) {
  lists = nullptr;
  list_store = nullptr;
  const bool graph = data_type != 0;
  const int L = nmin_sup > nmin_size ? nmin_sup : nmin_size;
  const int S = nmin_sup > nmin_size ? nmin_size : nmin_sup;
  if (!build_lists(data_filename, graph, L, S, nmin_sup, nmin_size)) return false;
  if (!alloc_hits()) {
    free_lists();
    return false;
  }
  bool ok = graph ? write_bicliques(solution_file, data_type, L, S, output_filename)
                  : write_bicliques(solution_file, data_type, nmin_sup, nmin_size, output_filename);
  free_lists();
  free_hits();
  return ok;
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
static bool post_process_exchanged(const char* transposed, int nmin_sup, int nmin_size,
                                   const char* solution_file, const char* output_filename) {
  nbicliques = 0;
  FILE* solution = fopen(solution_file, "r");
  if (!solution) {
    msg_cannot_read(solution_file);
    return true;
  }
  fclose(solution);
  int fd = open_exchanged_output(output_filename, solution_file);
  if (fd < 0) return fd == -1;
  int pairs_fd;
  const char* pairs = create_temp_file(pairs_fd);
  bool ok = pairs != nullptr;
  if (ok) {
    close(pairs_fd);
    // Only descriptors reach the pairs from here on: the file needs no name.
    drop_temp_file_name(pairs);
    ok = post_process(transposed, 0, nmin_size, nmin_sup, solution_file, pairs);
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
    ok = run_miner(miner_name, transposed, 0, nmin_size, nmin_sup);
    if (ok) progress_start();
    ok = ok && post_process_exchanged(transposed, nmin_sup, nmin_size, solution_filename,
                                output_filename);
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
