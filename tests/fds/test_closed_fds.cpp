// Standard descriptors closed at start: ORXnew and bicdriver started with descriptor 0, 1 or 2
// closed, with the status line forced on (ORX_PROGRESS=1) or left unset, on one thread and
// several, write the same bytes as a normal run into every file of the directory (the solution
// file, temp.txt, the output file, the data untouched) and exit with the same status; standard
// output, where it is open, is the same text too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace {

const std::string kOrx = ORXNEW_PATH;
const std::string kDriver = BICDRIVER_PATH;

struct run_result {
  int status = -1;
  std::string out;                           // standard output, temporary names masked
  std::map<std::string, std::string> files;  // every file of the run directory, by name
};

// Transactions of 12 items over 80 rows from a fixed linear congruential sequence: enough
// closed sets that several threads share the search.
std::string transactions() {
  std::string text;
  unsigned state = 12345;
  for (int row = 0; row < 80; row++) {
    std::string line;
    for (int item = 0; item < 12; item++) {
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 3 == 0) line += (line.empty() ? "" : " ") + std::to_string(item);
    }
    text += line + "\n";
  }
  return text;
}

std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") files[name] = read_file(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// Runs argv in a fresh directory holding the data files, with descriptor closed_fd closed (-1:
// none), ORX_PROGRESS set to progress (nullptr: unset) and ORX_THREADS to threads. Standard output
// and standard error go to files outside the run directory.
run_result run(const std::vector<std::string>& argv, int closed_fd, const char* progress,
               int threads) {
  const std::string base = make_temp_dir(), dir = base + "/run";
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/d.txt", transactions());
  write_file(dir + "/e.txt", "10 1\n10 2\n11 2\n11 3\n12 1\n12 2\n12 3\n13 3\n");
  const std::string out_path = base + "/stdout", err_path = base + "/stderr";
  const std::string bin_dir = kOrx.substr(0, kOrx.rfind('/'));
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    if (closed_fd >= 0) close(closed_fd);
    if (progress) {
      setenv("ORX_PROGRESS", progress, 1);
    } else {
      unsetenv("ORX_PROGRESS");
    }
    setenv("ORX_THREADS", std::to_string(threads).c_str(), 1);
    setenv("PATH", bin_dir.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  run_result r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  // The driver's echo names its temporary data file, whose name differs from run to run.
  r.out = mask_temp_names(read_file(out_path));
  r.files = files_of(dir);
  remove_tree(base);
  return r;
}

struct command_case {
  const char* name;
  std::vector<std::string> argv;
};

TEST(ClosedDescriptors, SameBytesAsNormalRun) {
  const command_case cases[] = {
      {"ORXnew rows", {kOrx, "d.txt", "0", "2", "1", "sol.txt"}},
      {"ORXnew --input=edges", {kOrx, "--input=edges", "e.txt", "0", "1", "1", "sol.txt"}},
      {"bicdriver rows", {kDriver, "d.txt", "0", "2", "1", "out.txt"}},
      {"bicdriver --transpose=yes", {kDriver, "--transpose=yes", "d.txt", "0", "2", "1", "out.txt"}},
      {"bicdriver --input=edges", {kDriver, "--input=edges", "e.txt", "0", "1", "1", "out.txt"}},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result ref = run(c.argv, -1, nullptr, 1);
    ASSERT_GT(ref.files.size(), 2u);  // the run wrote its files
    for (int closed_fd : {-1, 0, 1, 2}) {
      for (const char* progress : {static_cast<const char*>(nullptr), "1"}) {
        for (int threads : {1, 3}) {
          SCOPED_TRACE("descriptor " + std::to_string(closed_fd) + " closed, ORX_PROGRESS " +
                       (progress ? progress : "unset") + ", threads " + std::to_string(threads));
          const run_result r = run(c.argv, closed_fd, progress, threads);
          EXPECT_EQ(r.status, ref.status);
          EXPECT_EQ(r.files, ref.files);
          if (closed_fd != 1) {
            EXPECT_EQ(r.out, ref.out);
          }
        }
      }
    }
  }
}

}  // namespace
