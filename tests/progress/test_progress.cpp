// The status line: shown on standard error under a pseudo-terminal and with ORX_PROGRESS=1,
// absent with standard error in a file (variable unset, "0" or another value) and with
// ORX_PROGRESS=0 on a terminal; standard output, the files and the status are the same bytes in
// every case, for one and several threads.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "miner/splitmix.h"

namespace {

struct run_result {
  int status = -1;
  std::string out, err, file;
};

enum class err_to { file, terminal };

// Runs argv in dir with ORX_PROGRESS set to progress (nullptr: unset) and ORX_THREADS to threads;
// standard output goes to a file, standard error to a file or to the slave side of a fresh
// pseudo-terminal, whose master side is read to the end. file names the output file to read.
run_result run(const std::vector<std::string>& argv, const std::string& dir, const char* progress,
               int threads, err_to where, const std::string& file) {
  run_result r;
  const std::string out_path = dir + "/stdout.txt", err_path = dir + "/stderr.txt";
  int master = -1, slave = -1;
  if (where == err_to::terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return r;
  }
  const std::string bin_dir = std::string(ORXNEW_PATH).substr(0, std::string(ORXNEW_PATH).rfind('/'));
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = where == err_to::file ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                    : slave;
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (master >= 0) close(master);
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
  if (slave >= 0) close(slave);
  if (master >= 0) {
    // Read until every slave descriptor is closed (EIO), so the child never blocks on a full pty.
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.err.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(master);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  if (where == err_to::file) r.err = read_file(err_path);
  r.file = read_file(dir + "/" + file);
  return r;
}

// A line was drawn (it starts with '\r' and the program's name), every clear ('\r', blanks, '\r')
// covers the longest line drawn since the previous clear, and the last bytes are a clear.
void expect_line_shown_and_cleared(const std::string& err, const char* name) {
  ASSERT_FALSE(err.empty());
  EXPECT_NE(err.find(std::string("\r") + name + " "), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos) << "the line never ends with a newline";
  ASSERT_EQ(err.back(), '\r');
  size_t longest = 0;
  bool last_was_clear = false;
  for (size_t from = 0; from < err.size();) {
    ASSERT_EQ(err[from], '\r');
    size_t next = err.find('\r', from + 1);
    if (next == std::string::npos) next = err.size();
    const std::string segment = err.substr(from + 1, next - from - 1);
    from = next;
    if (segment.empty()) continue;
    if (segment.find_first_not_of(' ') == std::string::npos) {
      EXPECT_GE(segment.size(), longest);
      longest = 0;
      last_was_clear = true;
    } else {
      longest = std::max(longest, segment.size());
      last_was_clear = false;
    }
  }
  EXPECT_TRUE(last_was_clear) << "not cleared at the end";
}

// Random transactions dense enough for a few thousand closed itemsets.
std::string random_transactions(uint64_t seed, int rows, int items, int percent) {
  rng random{seed};
  std::string text;
  for (int r = 0; r < rows; r++) {
    for (int i = 0; i < items; i++) {
      if (random.chance(percent)) text += std::to_string(i) + " ";
    }
    text += "\n";
  }
  return text;
}

struct progress_case {
  const char* progress;  // ORX_PROGRESS, nullptr for unset
  err_to where;
  bool shown;
};

const progress_case cases[] = {
    {nullptr, err_to::file, false},     {"0", err_to::file, false},
    {"yes", err_to::file, false},       {"", err_to::file, false},
    {"1", err_to::file, true},          {nullptr, err_to::terminal, true},
    {"2", err_to::terminal, true},      {"0", err_to::terminal, false},
    {"1", err_to::terminal, true},
};

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { remove_tree(dir); }
  std::string dir;
};

TEST_F(Progress, MinerLineOnlyWhenWantedAndBytesUnchanged) {
  write_file(dir + "/data.txt", random_transactions(7, 300, 40, 35));
  const std::vector<std::string> argv = {ORXNEW_PATH, "data.txt", "0", "3", "1", "sol.txt"};
  const run_result ref = run(argv, dir, nullptr, 1, err_to::file, "sol.txt");
  ASSERT_FALSE(ref.file.empty());
  ASSERT_EQ(ref.err, "");
  for (int threads : {1, 4}) {
    for (const progress_case& c : cases) {
      SCOPED_TRACE(std::string("threads ") + std::to_string(threads) + " ORX_PROGRESS " +
                   (c.progress ? c.progress : "unset") +
                   (c.where == err_to::file ? " to a file" : " to a terminal"));
      const run_result r = run(argv, dir, c.progress, threads, c.where, "sol.txt");
      EXPECT_EQ(r.status, ref.status);
      EXPECT_EQ(r.out, ref.out);
      EXPECT_TRUE(r.file == ref.file);
      if (c.shown) {
        expect_line_shown_and_cleared(r.err, "ORXnew");
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST_F(Progress, MinerFailureDuringTheSearchClearsTheLine) {
  // The solution file is a full device: the first buffer written during the search fails, with
  // the line up. The message is the same bytes and the line ends cleared.
  write_file(dir + "/data.txt", random_transactions(7, 300, 40, 35));
  const std::vector<std::string> argv = {ORXNEW_PATH, "data.txt", "0", "3", "1", "/dev/full"};
  const run_result ref = run(argv, dir, nullptr, 1, err_to::file, "none");
  ASSERT_EQ(ref.status, 1);
  ASSERT_EQ(ref.out, "ORX_output_itemset:file write error /dev/full\n");
  for (int threads : {1, 4}) {
    for (err_to where : {err_to::file, err_to::terminal}) {
      SCOPED_TRACE(std::string("threads ") + std::to_string(threads));
      const run_result r = run(argv, dir, "1", threads, where, "none");
      EXPECT_EQ(r.status, ref.status);
      EXPECT_EQ(r.out, ref.out);
      expect_line_shown_and_cleared(r.err, "ORXnew");
    }
  }
}

TEST_F(Progress, DriverShowsBothLinesOnlyWhenWantedAndBytesUnchanged) {
  // Enough solutions for the threaded assembly (a solution file above 512 KiB) with 4 threads.
  write_file(dir + "/data.txt", random_transactions(11, 400, 60, 30));
  const std::vector<std::string> argv = {BICDRIVER_PATH, "data.txt", "0", "2", "1", "bic.txt"};
  const run_result ref = run(argv, dir, nullptr, 1, err_to::file, "bic.txt");
  ASSERT_FALSE(ref.file.empty());
  ASSERT_EQ(ref.err, "");
  ASSERT_NE(ref.out.find("#Maximal bicliques: "), std::string::npos);
  EXPECT_GT(read_file(dir + "/temp.txt").size(), size_t{1} << 19);
  const std::string ref_temp = read_file(dir + "/temp.txt");
  for (int threads : {1, 4}) {
    for (const progress_case& c : cases) {
      SCOPED_TRACE(std::string("threads ") + std::to_string(threads) + " ORX_PROGRESS " +
                   (c.progress ? c.progress : "unset") +
                   (c.where == err_to::file ? " to a file" : " to a terminal"));
      const run_result r = run(argv, dir, c.progress, threads, c.where, "bic.txt");
      EXPECT_EQ(r.status, ref.status);
      EXPECT_EQ(r.out, ref.out);
      EXPECT_TRUE(r.file == ref.file);
      EXPECT_TRUE(read_file(dir + "/temp.txt") == ref_temp);
      if (c.shown) {
        expect_line_shown_and_cleared(r.err, "bicdriver");
        // The miner's line comes first, cleared before the driver's own.
        const size_t miner = r.err.find("\rORXnew ");
        const size_t driver = r.err.find("\rbicdriver ");
        EXPECT_NE(miner, std::string::npos);
        EXPECT_LT(miner, driver);
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// Every line drawn holds its program's fields in their form, blanks at most after them: the time,
// then the miner's solutions, rate and first-level share (none when the first level has no
// weight), the driver's "reading the data file" or its bicliques, rate and share read.
TEST_F(Progress, LinesHoldTheirFields) {
  write_file(dir + "/data.txt", random_transactions(11, 400, 60, 30));
  const std::regex miner("ORXnew [0-9]+:[0-5][0-9]:[0-5][0-9]  [0-9]+ solutions  [0-9]+/s"
                         "(  first level [0-9]+\\.[0-9]%)? *");
  const std::regex driver("bicdriver [0-9]+:[0-5][0-9]:[0-5][0-9]  (reading the data file|"
                          "[0-9]+ bicliques  [0-9]+/s  solutions read [0-9]+\\.[0-9]%) *");
  for (const char* program : {ORXNEW_PATH, BICDRIVER_PATH}) {
    SCOPED_TRACE(program);
    const run_result r = run({program, "data.txt", "0", "2", "1", "out.txt"}, dir, "1", 4,
                             err_to::file, "out.txt");
    int drawn = 0;
    for (size_t from = 0; from < r.err.size();) {
      size_t next = r.err.find('\r', from + 1);
      if (next == std::string::npos) next = r.err.size();
      const std::string segment = r.err.substr(from + 1, next - from - 1);
      from = next;
      if (segment.find_first_not_of(' ') == std::string::npos) continue;
      drawn++;
      EXPECT_TRUE(std::regex_match(segment, miner) || std::regex_match(segment, driver))
          << "a line drawn as " << segment;
    }
    EXPECT_GT(drawn, 0);
  }
}

}  // namespace
