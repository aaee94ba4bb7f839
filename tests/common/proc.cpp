// Process runner for end-to-end tests: fork, chdir, exec; both output streams read through pipes.
#include "proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Runs a program as a child process and collects its output, exit state and peak memory, and
// offers small helpers for files, temporary directories and environment variables. The parent
// closes its write ends of the pipes, drains both streams to their end and only then waits for the
// child; another order could block for good. The child's environment is a copy of this process's,
// so variables set through scoped_env reach it.
extern char** environ;

// Polls both pipes together, so a child that fills one pipe is never stuck while the parent waits
// on the other.
static void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // poll skips a negative descriptor, which is how a finished stream drops out. POLLHUP must
      // count as ready, as a closed pipe without data may report nothing else and the loop would
      // spin.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

proc_result run_proc(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& path_env, long long address_limit) {
  proc_result r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  std::vector<std::string> env_store;
  for (char** e = environ; *e; e++) {
    // The inherited PATH is left out so that the one appended below is the only one.
    if (!path_env.empty() && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env_store.emplace_back(*e);
  }
  if (!path_env.empty()) env_store.push_back("PATH=" + path_env);
  std::vector<char*> envp, args;
  // Pointers are taken only once env_store is complete, since growing it could move the strings.
  for (auto& s : env_store) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]); close(out_pipe[1]); close(err_pipe[0]); close(err_pipe[1]);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
    // output would otherwise appear twice.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (address_limit > 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_AS, &limit);
      // Only the soft limit changes; a value above the hard limit makes setrlimit fail and the
      // child end with 125.
      limit.rlim_cur = static_cast<rlim_t>(address_limit);
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    // execvpe searches the PATH of environ, not that of the envp it is given.
    environ = envp.data();
    if (argv[0].find('/') != std::string::npos) {
      execve(args[0], args.data(), envp.data());
    } else {
      execvpe(args[0], args.data(), envp.data());
    }
    _exit(127);
  }
  // While the parent holds a write end, its reads never see the end of the stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  int st = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {}
  r.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(st)) {
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signaled = true;
    r.signal = WTERMSIG(st);
  }
  return r;
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bictest.XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return std::string(buf.data());
}

void remove_tree(const std::string& dir) {
  // Refuses "", which make_temp_dir returns on failure, and short paths such as "/tmp".
  if (dir.size() < 8) return;
  std::string cmd = "rm -rf -- '" + dir + "'";
  if (system(cmd.c_str()) != 0) {}
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string mask_temp_names(std::string text) {
  const std::string prefix = "bicdriver-";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
    at += prefix.size();
    // Near the end of the text fewer than six characters may be left, hence the min.
    text.replace(at, std::min<size_t>(6, text.size() - at), "XXXXXX");
  }
  return text;
}

scoped_env::scoped_env(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // Copied, because a later setenv may invalidate the pointer from getenv.
  if (had_) saved_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

scoped_env::~scoped_env() {
  if (had_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}
