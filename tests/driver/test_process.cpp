// The driver and its miner as processes: a miner that fails after opening its solution file is the
// driver's failure; a file size limit gives a message, not a silent death; a terminating signal
// or SIGKILL to the driver ends the miner too and leaves nothing in TMPDIR; an output file that
// the run created and did not finish is gone. Every run uses the real bicdriver and ORXnew, its
// own TMPDIR and, unless a case says otherwise, ORX_THREADS=1. The suites named *Threads run the
// miner on several threads and carry the label threads.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "assembly/messages.h"
#include "assembly/tempfile.h"

namespace {

// A random 0/1 matrix as a dense data file: line r lists the items i of row r with bit (r, i).
std::string random_rows(int rows, int items, unsigned seed) {
  std::mt19937 gen(seed);
  std::string text;
  for (int r = 0; r < rows; r++) {
    for (int i = 0; i < items; i++) {
      if (gen() % 2) text += std::to_string(i) + " ";
    }
    text += "\n";
  }
  return text;
}

// The same matrix as an edge list "r i", one line per bit, for --input=edges.
std::string edges_of(const std::string& rows) {
  std::string text = "% row item\n";
  int r = 0;
  size_t pos = 0;
  while (pos < rows.size()) {
    const size_t nl = rows.find('\n', pos);
    size_t i = pos;
    while (i < nl) {
      const size_t blank = rows.find(' ', i);
      text += std::to_string(r) + " " + rows.substr(i, blank - i) + "\n";
      i = blank + 1;
    }
    r++;
    pos = nl + 1;
  }
  return text;
}

// 150 rows of 50 items: a run of about a second, so a limit on temp.txt stops it early. 250 rows
// of 60: several seconds on one thread, so the miner is still searching when a signal comes.
const std::string kShortRows = random_rows(150, 50, 7);
const std::string kLongRows = random_rows(250, 60, 7);

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return {"(cannot open " + dir + ")"};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// How the driver is started: the size limit on the files it writes (0: none), and whether
// SIGXFSZ is ignored, as after `trap '' XFSZ` in a shell.
struct limits {
  rlim_t file_size = 0;
  bool ignore_xfsz = false;
};

// Parent process id and state of pid from /proc, or false when pid is gone. The name may hold
// blanks and parentheses, so the fields are read after its last ')'.
bool proc_stat(pid_t pid, std::string& name, pid_t& parent, char& state) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = text.substr(open + 1, close - open - 1);
  int ppid = 0;
  if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return false;
  parent = ppid;
  return true;
}

// The ORXnew child of driver, or 0.
pid_t miner_of(pid_t driver) {
  DIR* d = opendir("/proc");
  if (!d) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(d)) {
    const pid_t pid = atoi(e->d_name);
    std::string name;
    pid_t parent;
    char state;
    if (pid > 0 && proc_stat(pid, name, parent, state) && parent == driver && name == "ORXnew") {
      found = pid;
    }
  }
  closedir(d);
  return found;
}

// Whether pid is gone or a zombie (which runs nothing), polled for at most about a second.
bool gone_within_a_second(pid_t pid) {
  for (int i = 0; i < 100; i++) {
    std::string name;
    pid_t parent;
    char state;
    if (!proc_stat(pid, name, parent, state) || state == 'Z' || state == 'X') return true;
    usleep(10000);
  }
  return false;
}

class Process : public temp_dir_test {
 public:
  void SetUp() override {
    temp_dir_test::SetUp();
    tmp = path("tmp");
    work = path("work");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  }
  void TearDown() override {
    // A miner that outlived its driver (the faults these tests catch) must not run on.
    for (pid_t pid : miners) kill(pid, SIGKILL);
    temp_dir_test::TearDown();
  }

  // Starts bicdriver with words in the work directory, standard output to driver.out; the pid.
  pid_t start(const std::vector<std::string>& words, const limits& lim = {},
              const std::string& threads = "1") {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (std::string& s : argv) args.push_back(&s[0]);
    args.push_back(nullptr);
    const std::string out_path = path("driver.out");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || chdir(work.c_str()) != 0) _exit(126);
      dup2(out, 1);
      dup2(out, 2);
      setenv("PATH", ORXNEW_DIR, 1);
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("ORX_THREADS", threads.c_str(), 1);
      // No core file from SIGXCPU and SIGQUIT.
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      if (lim.file_size > 0) {
        struct rlimit fsize = {lim.file_size, lim.file_size};
        setrlimit(RLIMIT_FSIZE, &fsize);
      }
      signal(SIGXFSZ, lim.ignore_xfsz ? SIG_IGN : SIG_DFL);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  // Waits for the driver started by start; its status and standard output.
  proc_result finish(pid_t pid) {
    proc_result r;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return r;
    r.signaled = WIFSIGNALED(status);
    r.signal = r.signaled ? WTERMSIG(status) : 0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(path("driver.out"));
    return r;
  }
  // Waits until driver has its miner and, with loaded, until that miner has read its data
  // (TMPDIR is empty then), for at most about ten seconds; the miner's pid (0 when none showed).
  pid_t running_miner(pid_t driver, bool loaded) {
    pid_t miner = 0;
    for (int i = 0; i < 1000; i++) {
      if (!miner && (miner = miner_of(driver)) > 0) miners.push_back(miner);
      if (miner && (!loaded || dir_entries(tmp).empty())) break;
      usleep(10000);
    }
    return miner;
  }
  std::string in_work(const std::string& name) const { return work + "/" + name; }
  void expect_tmp_empty() {
    const std::vector<std::string> left = dir_entries(tmp);
    EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << left[0];
  }
  // The echo of the miner's command line on a temporary file of this run's TMPDIR.
  std::string temp_echo(const proc_result& r) const {
    const std::string start = "ORXnew " + tmp + "/bicdriver-";
    const size_t len = start.size() + 6 + std::string(" 0 1 1 temp.txt\n").size();
    return r.out.compare(0, start.size(), start) == 0 ? r.out.substr(0, len) : "";
  }

  std::string tmp, work;
  std::vector<pid_t> miners;
};

// The miner cannot write temp.txt beyond the limit (SIGXFSZ ignored: the write fails) and ends
// with its message and status 1 after it opened temp.txt: the driver reports the failure, ends
// with 255 and writes no output file; one that existed stays, emptied.
struct failure_case {
  const char* name;
  std::vector<std::string> words;
  bool temp_data;  // the miner reads a temporary file: its echo names one
  const char* stale_out;  // bytes of out.txt before the run, or nullptr
};

const failure_case kFailures[] = {
    {"five words", {"d.txt", "0", "1", "1", "out.txt"}, false, nullptr},
    {"transposed", {"--transpose=yes", "d.txt", "0", "1", "1", "out.txt"}, true, nullptr},
    {"edge list", {"--input=edges", "e.txt", "0", "1", "1", "out.txt"}, true, nullptr},
    {"edge list, the output existed", {"--input=edges", "e.txt", "0", "1", "1", "out.txt"}, true,
     "old\n"},
};

const char* const kMinerWriteError = "ORX_output_itemset:file write error temp.txt\n";

// Runs the failure cases on the given number of threads; each case's standard output.
std::vector<std::string> check_failures(Process& t, const std::string& threads) {
  std::vector<std::string> outs;
  write_file(t.in_work("d.txt"), kShortRows);
  write_file(t.in_work("e.txt"), edges_of(kShortRows));
  for (const failure_case& c : kFailures) {
    SCOPED_TRACE(c.name);
    unlink(t.in_work("out.txt").c_str());
    if (c.stale_out) write_file(t.in_work("out.txt"), c.stale_out);
    limits lim;
    lim.file_size = 1 << 16;
    lim.ignore_xfsz = true;
    const proc_result r = t.finish(t.start(c.words, lim, threads));
    const std::string echo = c.temp_data ? t.temp_echo(r) : "ORXnew d.txt 0 1 1 temp.txt\n";
    EXPECT_FALSE(echo.empty()) << r.out;
    EXPECT_EQ(r.out, echo + kMinerWriteError + "Error: ORXnew failed\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(file_exists(t.in_work("out.txt")), c.stale_out != nullptr);
    if (c.stale_out) {
      EXPECT_EQ(read_file(t.in_work("out.txt")), "");
    }
    EXPECT_TRUE(file_exists(t.in_work("temp.txt")));
    t.expect_tmp_empty();
    outs.push_back(r.out.substr(echo.size()));
  }
  return outs;
}

TEST_F(Process, AMinerThatFailsIsTheDriversFailure) { check_failures(*this, "1"); }

// Under a file size limit with SIGXFSZ at its default, as `ulimit -f` leaves it: the driver's own
// write of the temporary file fails with its message; a limit that lets the data through but not
// temp.txt ends the miner by SIGXFSZ, which the driver reports. Nothing is left in TMPDIR.
TEST_F(Process, AFileSizeLimitIsAFailedWrite) {
  write_file(in_work("d.txt"), kShortRows);
  write_file(in_work("e.txt"), edges_of(kShortRows));
  struct limit_case {
    const char* name;
    std::vector<std::string> words;
    rlim_t file_size;
    std::string out_tail;  // after the text that names the temporary file
  };
  const limit_case cases[] = {
      {"transposed file", {"--transpose=yes", "d.txt", "0", "1", "1", "out.txt"}, 4096, "\n"},
      {"converted file", {"--input=edges", "e.txt", "0", "1", "1", "out.txt"}, 4096, "\n"},
      {"temp.txt of a transposed run", {"--transpose=yes", "d.txt", "0", "1", "1", "out.txt"},
       1 << 16, " 0 1 1 temp.txt\nError: ORXnew ended by signal 25\n"},
      {"temp.txt of an edge list", {"--input=edges", "e.txt", "0", "1", "1", "out.txt"}, 1 << 16,
       " 0 1 1 temp.txt\nError: ORXnew ended by signal 25\n"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    limits lim;
    lim.file_size = c.file_size;
    const proc_result r = finish(start(c.words, lim));
    EXPECT_FALSE(r.signaled) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 255);
    const std::string head =
        (c.out_tail == "\n" ? "Error: cannot write file " : "ORXnew ") + tmp + "/bicdriver-";
    ASSERT_EQ(r.out.size(), head.size() + 6 + c.out_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(head.size() + 6), c.out_tail);
    EXPECT_FALSE(file_exists(in_work("out.txt")));
    expect_tmp_empty();
  }
}

// A terminating signal to the driver while the miner searches: the driver ends by that signal,
// the miner is gone, TMPDIR is empty, and an output file the run created is gone too (one that
// existed stays, emptied).
TEST_F(Process, ASignalToTheDriverEndsTheRunCleanly) {
  write_file(in_work("d.txt"), kLongRows);
  write_file(in_work("e.txt"), edges_of(kLongRows));
  const std::vector<std::string> transposed = {"--transpose=yes", "d.txt", "0", "1", "1",
                                               "out.txt"};
  const std::vector<std::string> edges = {"--input=edges", "e.txt", "0", "1", "1", "out.txt"};
  struct signal_case {
    int sig;
    const std::vector<std::string>& words;
    const char* stale_out;
  };
  const signal_case cases[] = {
      {SIGXCPU, transposed, nullptr}, {SIGUSR1, transposed, nullptr},
      {SIGUSR2, transposed, nullptr}, {SIGALRM, transposed, nullptr},
      {SIGTERM, transposed, nullptr}, {SIGXCPU, edges, nullptr},
      {SIGUSR1, edges, nullptr},      {SIGINT, edges, nullptr},
      {SIGINT, edges, "old\n"},       {SIGTERM, edges, "old\n"},
  };
  for (const signal_case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " | " + c.words[0] +
                 (c.stale_out ? ", the output existed" : ""));
    unlink(in_work("out.txt").c_str());
    if (c.stale_out) write_file(in_work("out.txt"), c.stale_out);
    const pid_t driver = start(c.words);
    const pid_t miner = running_miner(driver, false);
    EXPECT_GT(miner, 0);
    kill(driver, c.sig);
    const proc_result r = finish(driver);
    EXPECT_TRUE(r.signaled && r.signal == c.sig)
        << "status " << r.status << ", signal " << r.signal;
    if (miner > 0) {
      EXPECT_TRUE(gone_within_a_second(miner));
    }
    expect_tmp_empty();
    EXPECT_EQ(file_exists(in_work("out.txt")), c.stale_out != nullptr);
    if (c.stale_out) {
      EXPECT_EQ(read_file(in_work("out.txt")), "");
    }
  }
}

// SIGKILL to the driver, which no handler sees: the miner ends within a second all the same,
// and, once it has read its data, no temporary file has a name left to leave behind.
void check_killed_driver(Process& t, const std::string& threads) {
  write_file(t.in_work("d.txt"), kLongRows);
  write_file(t.in_work("e.txt"), edges_of(kLongRows));
  const std::vector<std::string> cases[] = {
      {"d.txt", "0", "1", "1", "out.txt"},
      {"--transpose=yes", "d.txt", "0", "1", "1", "out.txt"},
      {"--input=edges", "e.txt", "0", "1", "1", "out.txt"},
      {"--input=edges", "--transpose=yes", "e.txt", "0", "1", "1", "out.txt"},
  };
  for (const std::vector<std::string>& words : cases) {
    SCOPED_TRACE(words[0] + " " + words[1]);
    const pid_t driver = t.start(words, {}, threads);
    const pid_t miner = t.running_miner(driver, true);
    ASSERT_GT(miner, 0);
    kill(driver, SIGKILL);
    const proc_result r = t.finish(driver);
    EXPECT_TRUE(r.signaled && r.signal == SIGKILL);
    EXPECT_TRUE(gone_within_a_second(miner));
    t.expect_tmp_empty();
  }
}

TEST_F(Process, AKilledDriverTakesItsMinerAlong) { check_killed_driver(*this, "1"); }

// ORXnew started with the driver's variable by a parent that is not the named driver: when the
// pipe has no reader left, the driver is gone and the miner ends at once, before it reads or
// writes anything; when the driver still reads it (a wrapper between the two), the run is normal
// and its two reports arrive.
TEST_F(Process, AMinerWhoseDriverIsGoneEndsAtOnce) {
  write_file(in_work("d.txt"), "0 1\n0 1\n");
  for (const bool driver_gone : {true, false}) {
    SCOPED_TRACE(driver_gone ? "nobody reads the pipe" : "the driver reads the pipe");
    unlink(in_work("temp.txt").c_str());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (driver_gone) close(ends[0]);
    const std::string variable = std::to_string(ends[1]) + ":1";
    const std::string miner = std::string(ORXNEW_DIR) + "/ORXnew";
    const pid_t pid = fork();
    if (pid == 0) {
      if (!driver_gone) close(ends[0]);
      const int out = open(path("miner.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || chdir(work.c_str()) != 0) _exit(126);
      dup2(out, 1);
      setenv("ORX_DRIVER_CHANNEL", variable.c_str(), 1);
      execl(miner.c_str(), "ORXnew", "d.txt", "0", "1", "1", "temp.txt",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    std::string reports;
    char byte;
    while (!driver_gone && read(ends[0], &byte, 1) == 1) reports += byte;
    if (!driver_gone) close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the failure, or the one solution
    EXPECT_EQ(read_file(path("miner.out")), driver_gone ? "" : "1\n");
    EXPECT_EQ(file_exists(in_work("temp.txt")), !driver_gone);
    EXPECT_EQ(reports, driver_gone ? "" : "LE");
  }
}

// A temporary file whose name was dropped: gone from TMPDIR, still read and written through the
// path it was made under, whose messages show its first name.
TEST_F(Process, ADroppedNameStillReachesTheFile) {
  setenv("TMPDIR", tmp.c_str(), 1);
  int fd;
  const char* p = create_temp_file(fd);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(write(fd, "1 2\n", 4), 4);
  close(fd);
  const std::string name = p;
  ASSERT_TRUE(drop_temp_file_name(p));
  EXPECT_TRUE(dir_entries(tmp).empty());
  EXPECT_EQ(read_file(p), "1 2\n");
  write_file(p, "3\n");
  EXPECT_EQ(read_file(p), "3\n");
  EXPECT_EQ(capture_stdout([&] { msg_write_failed(p); }),
            "Error: cannot write file " + name + "\n");
  EXPECT_EQ(temp_file_shown_name(name.c_str()), name.c_str());
  remove_temp_file(p);
  EXPECT_FALSE(drop_temp_file_name(p));
  unsetenv("TMPDIR");
}

// The same runs with the miner on four threads: a failure on a search thread ends the process
// without the end report just the same, with the one-thread run's bytes, and every thread of the
// miner ends with the driver.
class ProcessThreads : public Process {};

TEST_F(ProcessThreads, AFailingMinerGivesTheBytesOfTheOneThreadRun) {
  const std::vector<std::string> one = check_failures(*this, "1");
  EXPECT_EQ(check_failures(*this, "4"), one);
}

TEST_F(ProcessThreads, AKilledDriverTakesItsMinerAlong) { check_killed_driver(*this, "4"); }

}  // namespace
