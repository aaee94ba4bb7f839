// End to end: runs the real ORXnew in a temporary directory and compares its standard output,
// exit status, solution file and the files left in the directory byte for byte. The data file
// must come out of every run unchanged.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace {

const std::string kOrx = ORXNEW_PATH;
const char* const kUsage = "ORX: input-filename ntype min_sup min_size [output-filename]\n";

// The triangle 0-1-2: every vertex lists its two neighbours.
const char* const kTriangle = "1 2\n0 2\n0 1\n";
// {0 1 2} on five lines, {3 4 5 6 7} on three: which one is a solution shows the thresholds used.
const char* const kSwap = "0 1 2\n0 1 2\n0 1 2\n0 1 2\n0 1 2\n3 4 5 6 7\n3 4 5 6 7\n3 4 5 6 7\n";
// One number per line: 8 eight times, 5 five times, 3 three times, 1 twice. With minimum size 1
// the solutions are the numbers whose count reaches the minimum support.
const char* const kStair = "8\n8\n8\n8\n8\n8\n8\n8\n5\n5\n5\n5\n5\n3\n3\n3\n1\n1\n";

std::set<std::string> dir_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// One run: files to create, the words after the program name, and what must come out.
struct run_case {
  const char* name;
  const char* data;                // bytes of data.txt, or nullptr for no data file
  std::vector<std::string> words;  // command-line words after the program name
  const char* out;                 // standard output
  int status;                      // exit status
  const char* solution;            // bytes sol.txt must hold, or nullptr: sol.txt must not exist
  const char* stale = nullptr;     // bytes of an old sol.txt written before the run
  void (*setup)(const std::string& dir) = nullptr;  // more files (links, directories)
};

class MinerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { remove_tree(dir_); }

  // Runs c in a fresh directory and checks every output of the run.
  void check(const run_case& c) {
    SCOPED_TRACE(c.name);
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    if (c.data) write_file(dir + "/data.txt", c.data);
    if (c.stale) write_file(dir + "/sol.txt", c.stale);
    if (c.setup) c.setup(dir);
    std::set<std::string> before = dir_entries(dir);
    std::vector<std::string> argv = {kOrx};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    proc_result r = run_proc(argv, dir);
    EXPECT_FALSE(r.signaled) << "signal " << r.signal;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    if (c.data) {
      EXPECT_EQ(read_file(dir + "/data.txt"), c.data) << "the data file changed";
    }
    std::set<std::string> expected = before;
    if (c.solution) {
      expected.insert("sol.txt");
      EXPECT_EQ(read_file(dir + "/sol.txt"), c.solution);
    }
    EXPECT_EQ(dir_entries(dir), expected) << "files left in the run's directory";
    remove_tree(dir);
  }

  std::string dir_;
};

TEST_F(MinerRun, BasicRunsTable) {
  const run_case cases[] = {
      {"triangle as a graph: three one-item solutions of support 2", kTriangle,
       {"data.txt", "1", "1", "1", "sol.txt"}, "3\n", 3, "1 0 2\n1 1 2\n1 2 2\n"},
      {"triangle as transactions: also the three pairs of support 1", kTriangle,
       {"data.txt", "0", "1", "1", "sol.txt"}, "6\n", 6,
       "1 0 2\n1 1 2\n2 1 0 1\n1 2 2\n2 2 0 1\n2 2 1 1\n"},
      {"four words: total printed, no solution file", kTriangle, {"data.txt", "1", "1", "1"}, "3\n", 3,
       nullptr},
      {"an old solution file is truncated", kTriangle, {"data.txt", "1", "1", "1", "sol.txt"}, "3\n", 3,
       "1 0 2\n1 1 2\n1 2 2\n", "9 9 9\nold lines of an earlier run\n"},
      {"no solution: empty file, total 0", kTriangle, {"data.txt", "0", "1", "3", "sol.txt"}, "0\n", 0,
       ""},
      {"CRLF line ends", "1 2 3\r\n1 2 3\r\n", {"data.txt", "0", "1", "1", "sol.txt"}, "1\n", 1,
       "3 3 2 1 2\n"},
  };
  for (const run_case& c : cases) check(c);
}

TEST_F(MinerRun, UsageTable) {
  const run_case cases[] = {
      {"no words", kTriangle, {}, kUsage, 1, nullptr},
      {"three words", kTriangle, {"data.txt", "1", "1"}, kUsage, 1, nullptr},
      {"six words", kTriangle, {"data.txt", "1", "1", "1", "sol.txt", "x"}, kUsage, 1, nullptr},
      {"six words leave an old solution file alone", kTriangle,
       {"data.txt", "1", "1", "1", "sol.txt", "x"}, kUsage, 1, "old\n", "old\n"},
      {"three words with a missing data file", nullptr, {"data.txt", "1", "1"}, kUsage, 1, nullptr},
  };
  for (const run_case& c : cases) check(c);
}

// With data type 1 the larger number is the minimum support; other types never swap.
TEST_F(MinerRun, SwapRuleTable) {
  const run_case cases[] = {
      {"type 1 swaps 3 and 5: support 5, size 3", kSwap, {"data.txt", "1", "3", "5", "sol.txt"}, "1\n",
       1, "3 2 1 0 5\n"},
      {"type 0 keeps support 3, size 5", kSwap, {"data.txt", "0", "3", "5", "sol.txt"}, "1\n", 1,
       "5 7 3 4 5 6 3\n"},
      {"type 2 keeps support 3, size 5", kSwap, {"data.txt", "2", "3", "5", "sol.txt"}, "1\n", 1,
       "5 7 3 4 5 6 3\n"},
      {"type 1 with support already larger: no swap", kSwap, {"data.txt", "1", "5", "3", "sol.txt"},
       "1\n", 1, "3 2 1 0 5\n"},
      // Size 5 with support 3 is not a graph solution (size above support).
      {"type 1 with equal numbers", kSwap, {"data.txt", "1", "3", "3", "sol.txt"}, "1\n", 1,
       "3 2 1 0 5\n"},
      {"type read as 1 from \"01\"", kSwap, {"data.txt", "01", "3", "5", "sol.txt"}, "1\n", 1,
       "3 2 1 0 5\n"},
  };
  for (const run_case& c : cases) check(c);
}

// Command-line numbers: atoi's reading, clamped to the int range. The stair file's solutions
// show the minimum support used: 4 at 1 or 2, 3 at 3, 1 at 6 to 8, none above 8.
TEST_F(MinerRun, CommandLineNumbersTable) {
  const run_case cases[] = {
      {"min_sup 1", kStair, {"data.txt", "0", "1", "1"}, "4\n", 4, nullptr},
      {"leading zeros: 007 is 7", kStair, {"data.txt", "0", "007", "1"}, "1\n", 1, nullptr},
      {"plus sign: +3 is 3", kStair, {"data.txt", "0", "+3", "1"}, "3\n", 3, nullptr},
      {"leading blanks", kStair, {"data.txt", "0", " \t3", "1"}, "3\n", 3, nullptr},
      {"trailing text is ignored", kStair, {"data.txt", "0", "3abc", "1"}, "3\n", 3, nullptr},
      {"2147483647: nothing frequent, empty run", kStair, {"data.txt", "0", "2147483647", "1"}, "", 0,
       nullptr},
      {"99999999999 is clamped: nothing frequent", kStair, {"data.txt", "0", "99999999999", "1"}, "", 0,
       nullptr},
      // Wrapping to 32 bits would read 4294967298 as 2 and -4294967295 as 1.
      {"4294967298 is clamped, not wrapped", kStair, {"data.txt", "0", "4294967298", "1"}, "", 0,
       nullptr},
      {"min_size 4294967297 is clamped: no solution", kStair,
       {"data.txt", "0", "1", "4294967297", "sol.txt"}, "0\n", 0, ""},
      // Support 0 or less: the four numbers, and one more line for a number that never occurs.
      {"-4294967295 is clamped to the int minimum", kStair, {"data.txt", "0", "-4294967295", "1"},
       "5\n", 5, nullptr},
      {"min_sup 0", kStair, {"data.txt", "0", "0", "1"}, "5\n", 5, nullptr},
      {"min_sup -3", kStair, {"data.txt", "0", "-3", "1"}, "5\n", 5, nullptr},
      {"min_sup abc reads as 0", kStair, {"data.txt", "0", "abc", "1"}, "5\n", 5, nullptr},
      {"a lone sign reads as 0", kStair, {"data.txt", "0", "-", "1"}, "5\n", 5, nullptr},
      {"min_size 0 and below act as 1", kStair, {"data.txt", "0", "1", "-7", "sol.txt"}, "4\n", 4,
       "1 8 8\n1 5 5\n1 3 3\n1 1 2\n"},
  };
  for (const run_case& c : cases) check(c);
}

// A minimum support of 0 or less makes every number up to the largest an item, also numbers that
// never occur. Their occurrence lists are empty; the first level enters only the last item (the
// one the count order puts last), which becomes a one-item solution of support 0 when the data
// type is not 1 and the minimum size is at most 1. Here 1 is the only number that never occurs.
TEST_F(MinerRun, ZeroSupportTable) {
  const char* data = "0 2\n0 2\n0\n";
  const run_case cases[] = {
      {"type 0: the number that never occurs, support 0", data, {"data.txt", "0", "0", "1", "sol.txt"},
       "3\n", 3, "1 0 3\n2 2 0 2\n1 1 0\n"},
      {"type 0 with min_sup -3", data, {"data.txt", "0", "-3", "0", "sol.txt"}, "3\n", 3,
       "1 0 3\n2 2 0 2\n1 1 0\n"},
      {"type 0 with min_size 2", data, {"data.txt", "0", "0", "2", "sol.txt"}, "1\n", 1, "2 2 0 2\n"},
      {"type 1: size 1 is above support 0, not a solution", data, {"data.txt", "1", "0", "0", "sol.txt"},
       "2\n", 2, "1 0 3\n2 2 0 2\n"},
      {"type 1 swaps 0 and 1: support 1", data, {"data.txt", "1", "0", "1", "sol.txt"}, "2\n", 2,
       "1 0 3\n2 2 0 2\n"},
  };
  for (const run_case& c : cases) check(c);
}

// A run that loads no transaction prints nothing and ends with 0; a named solution file is left
// empty, so that an earlier run's file never passes for this run's result.
TEST_F(MinerRun, EmptyDatabaseTable) {
  const run_case cases[] = {
      {"no frequent item, old solution file truncated", "1\n2\n", {"data.txt", "0", "2", "1", "sol.txt"},
       "", 0, "", "1 1 2\n"},
      {"no frequent item, solution file created", "1\n2\n", {"data.txt", "0", "2", "1", "sol.txt"}, "", 0,
       ""},
      {"no frequent item, no solution file", "1\n2\n", {"data.txt", "0", "2", "1"}, "", 0, nullptr},
      {"empty data file", "", {"data.txt", "0", "1", "1", "sol.txt"}, "", 0, ""},
      {"blank lines only", "\n\n  \n", {"data.txt", "0", "1", "1", "sol.txt"}, "", 0, "", "old\n"},
      {"only a final line without newline", "1 2 3", {"data.txt", "0", "1", "1", "sol.txt"}, "", 0, "",
       "old\n"},
      {"type 1: the larger number decides", kTriangle, {"data.txt", "1", "1", "3", "sol.txt"}, "", 0, "",
       "old\n"},
      {"solution file cannot be created", "1\n", {"data.txt", "0", "2", "1", "nodir/sol.txt"},
       "fprint_int_init:file open error nodir/sol.txt\n", 1, nullptr},
  };
  for (const run_case& c : cases) check(c);
}

// Numbers after the last newline belong to no line: they neither count nor load.
TEST_F(MinerRun, FinalLineWithoutNewlineTable) {
  const run_case cases[] = {
      // Counted, the last 7 would make 7 frequent (2 of 2) with one loaded transaction.
      {"does not make an item frequent", "5 6\n5 6\n5 7\n7", {"data.txt", "0", "2", "1", "sol.txt"}, "2\n",
       2, "1 5 3\n2 6 5 2\n"},
      // Counted, the last line would put 6 ahead of 5 and add it to the support of {5 6}.
      {"does not change supports", "5 6\n5 6\n5\n6 6 6 5", {"data.txt", "0", "1", "1", "sol.txt"}, "2\n", 2,
       "1 5 3\n2 6 5 2\n"},
      {"a cut-off number is no number", "4\n4\n12", {"data.txt", "0", "1", "1", "sol.txt"}, "1\n", 1,
       "1 4 2\n"},
  };
  for (const run_case& c : cases) check(c);
}

void make_data_dir(const std::string& dir) { mkdir((dir + "/adir").c_str(), 0755); }
void link_data_symbolic(const std::string& dir) {
  if (symlink("data.txt", (dir + "/link.txt").c_str()) != 0) {}
}
void link_data_hard(const std::string& dir) {
  if (link((dir + "/data.txt").c_str(), (dir + "/hard.txt").c_str()) != 0) {}
}

TEST_F(MinerRun, FailuresTable) {
  const run_case cases[] = {
      {"missing data file", nullptr, {"data.txt", "0", "1", "1", "sol.txt"},
       "TRSACT_file_count:file open error data.txt\n", 1, nullptr},
      {"directory as the data file", nullptr, {"adir", "0", "1", "1", "sol.txt"},
       "TRSACT_file_count:file open error adir\n", 1, nullptr, nullptr, make_data_dir},
      {"directory as the solution file", kTriangle, {"data.txt", "1", "1", "1", "adir"},
       "fprint_int_init:file open error adir\n", 1, nullptr, nullptr, make_data_dir},
      {"solution file in a missing directory", kTriangle, {"data.txt", "1", "1", "1", "nodir/sol.txt"},
       "fprint_int_init:file open error nodir/sol.txt\n", 1, nullptr},
      {"full device: the final write fails after the total", kTriangle,
       {"data.txt", "1", "1", "1", "/dev/full"}, "3\nfprint_int_close:file write error /dev/full\n", 1,
       nullptr},
      {"2147483648 in the data file", "1 2\n2147483648\n", {"data.txt", "0", "1", "1", "sol.txt"},
       "TRSACT_file_count:number out of range data.txt\n", 1, nullptr},
      {"2147483647 in the data file (its table entry would not fit)", "2147483647\n",
       {"data.txt", "0", "1", "1", "sol.txt"}, "TRSACT_file_count:number out of range data.txt\n", 1,
       nullptr},
      {"30-digit run in the data file", "1 123456789012345678901234567890 2\n",
       {"data.txt", "0", "1", "1", "sol.txt"}, "TRSACT_file_count:number out of range data.txt\n", 1,
       nullptr},
      {"out of range keeps an old solution file", "99999999999\n", {"data.txt", "0", "1", "1", "sol.txt"},
       "TRSACT_file_count:number out of range data.txt\n", 1, "old\n", "old\n"},
  };
  for (const run_case& c : cases) check(c);
}

// The solution file is never the data file, under whatever name; the data file stays as it was.
TEST_F(MinerRun, SolutionFileIsTheDataFileTable) {
  const run_case cases[] = {
      {"same name", kTriangle, {"data.txt", "1", "1", "1", "data.txt"},
       "ORX_init:solution file is the data file data.txt\n", 1, nullptr},
      {"another path to it", kTriangle, {"data.txt", "1", "1", "1", "./data.txt"},
       "ORX_init:solution file is the data file ./data.txt\n", 1, nullptr},
      {"a symbolic link to it", kTriangle, {"data.txt", "1", "1", "1", "link.txt"},
       "ORX_init:solution file is the data file link.txt\n", 1, nullptr, nullptr, link_data_symbolic},
      {"a hard link to it", kTriangle, {"data.txt", "1", "1", "1", "hard.txt"},
       "ORX_init:solution file is the data file hard.txt\n", 1, nullptr, nullptr, link_data_hard},
      {"data named through the link", kTriangle, {"hard.txt", "1", "1", "1", "data.txt"},
       "ORX_init:solution file is the data file data.txt\n", 1, nullptr, nullptr, link_data_hard},
      // Refused before loading: an empty database would otherwise truncate the data file.
      {"no frequent item", "1\n2\n", {"data.txt", "0", "5", "1", "data.txt"},
       "ORX_init:solution file is the data file data.txt\n", 1, nullptr},
  };
  for (const run_case& c : cases) check(c);
}

// Numbers of a line of the solution file.
std::vector<long long> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<long long> v;
  long long x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start + 1));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// 20000 one-item solutions: more than one buffer of output, and an exit status of the low byte.
TEST_F(MinerRun, ManySolutionsAcrossFlushes) {
  std::string data;
  std::vector<std::string> expected;
  for (int k = 0; k < 20000; k++) {
    data += std::to_string(k) + "\n";
    expected.push_back("1 " + std::to_string(k) + " 1\n");
  }
  write_file(dir_ + "/data.txt", data);
  proc_result r = run_proc({kOrx, "data.txt", "0", "1", "1", "sol.txt"}, dir_);
  EXPECT_EQ(r.out, "20000\n");
  EXPECT_EQ(r.status, 20000 & 0xff);
  std::string file = read_file(dir_ + "/sol.txt");
  std::vector<std::string> got = lines_of(file);
  // Items of equal count come in the order the count sort leaves them; compare as sets.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// The same run on a full device fails at the first flush, during the search: no total line.
TEST_F(MinerRun, FullDeviceDuringTheSearch) {
  std::string data;
  for (int k = 0; k < 20000; k++) data += std::to_string(k) + "\n";
  write_file(dir_ + "/data.txt", data);
  proc_result r = run_proc({kOrx, "data.txt", "0", "1", "1", "/dev/full"}, dir_);
  EXPECT_EQ(r.out, "ORX_output_itemset:file write error /dev/full\n");
  EXPECT_EQ(r.status, 1);
}

// One solution of 30000 items: a line longer than the whole output buffer, written whole.
TEST_F(MinerRun, LineLongerThanTheBuffer) {
  std::string up, down;
  for (int k = 0; k < 30000; k++) {
    up += std::to_string(k) + (k + 1 < 30000 ? " " : "\n");
    down += std::to_string(29999 - k) + (k + 1 < 30000 ? " " : "\n");
  }
  write_file(dir_ + "/data.txt", up + down);
  proc_result r = run_proc({kOrx, "data.txt", "0", "1", "1", "sol.txt"}, dir_);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 1);
  std::string file = read_file(dir_ + "/sol.txt");
  ASSERT_EQ(lines_of(file).size(), 1u);
  EXPECT_EQ(file.back(), '\n');
  EXPECT_EQ(file.find("  "), std::string::npos);
  std::vector<long long> v = numbers_of(file);
  ASSERT_EQ(v.size(), 30002u);
  EXPECT_EQ(v.front(), 30000);
  EXPECT_EQ(v.back(), 2);
  std::vector<long long> items(v.begin() + 1, v.end() - 1);
  std::sort(items.begin(), items.end());
  for (int k = 0; k < 30000; k++) ASSERT_EQ(items[k], k);
}

// The data file is only read: a file its user may read but not write loads. Root passes every
// permission check, so as root the run is made as the user nobody.
TEST_F(MinerRun, ReadOnlyDataFileLoads) {
  write_file(dir_ + "/data.txt", kTriangle);
  ASSERT_EQ(chmod((dir_ + "/data.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  bool as_root = geteuid() == 0;
  // nobody may not be able to reach the build tree; a copy in the run's directory is reachable.
  std::string program = dir_ + "/ORXnew";
  write_file(program, read_file(kOrx));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    if (access((dir_ + "/data.txt").c_str(), W_OK) == 0) _exit(124);  // the check would be moot
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execl(program.c_str(), "ORXnew", "data.txt", "1", "1", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 125) GTEST_SKIP() << "cannot switch to the user nobody";
  if (WEXITSTATUS(st) == 124) GTEST_SKIP() << "the data file is writable all the same";
  EXPECT_EQ(out, "3\n");
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

}  // namespace
