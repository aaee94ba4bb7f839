// The miner on several threads, through the real ORXnew: every byte it produces (solution file,
// standard output, exit status) is the one-thread run's, for 2, 3 and 8 threads, on random data
// of both data types with thresholds on both sides of 50, dense board files whose heavy first
// levels the threads walk, tiny and wide files, large files of sparse ids up to 2147483646 loaded
// on the threads; ORX_THREADS
// values that are not positive numbers are refused before anything is read or written; a full
// disk and a memory limit end a threaded run as the one-thread run ends; an output larger than the
// memory kept for it reaches a file, a pipe and a full device as the one-thread run's does; the
// small search's threads give the same bytes under the bounds the tests may set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/proc.h"
#include "splitmix.h"

namespace {

struct run_out {
  proc_result proc;
  std::string solutions;
};

class MinerThreads : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override {
    unsetenv("ORX_THREADS");
    unsetenv("ORX_KEPT_BYTES");
    unsetenv("ORX_TIDY_MS");
    remove_tree(dir_);
  }

  // Runs ORXnew with ORX_THREADS set to threads (unset when empty) on data with the given
  // words; the solution file is read back when with_file.
  run_out run(const std::string& threads, const std::string& data, const std::vector<std::string>& words,
              bool with_file = true, const std::string& solution = "") {
    write_file(dir_ + "/data.txt", data);
    std::remove((dir_ + "/sol.txt").c_str());
    if (threads.empty()) {
      unsetenv("ORX_THREADS");
    } else {
      setenv("ORX_THREADS", threads.c_str(), 1);
    }
    std::vector<std::string> argv{ORXNEW_PATH, "data.txt"};
    argv.insert(argv.end(), words.begin(), words.end());
    if (with_file) argv.push_back(solution.empty() ? "sol.txt" : solution);
    run_out r;
    r.proc = run_proc(argv, dir_);
    r.solutions = read_file(dir_ + "/sol.txt");
    return r;
  }

  // Checks that 2, 3 and 8 threads give the bytes of one thread.
  void expect_same_for_all_counts(const std::string& data, const std::vector<std::string>& words,
                                  const std::string& what) {
    for (bool with_file : {true, false}) {
      const run_out one = run("1", data, words, with_file);
      ASSERT_FALSE(one.proc.signaled) << what;
      for (const char* threads : {"2", "3", "8"}) {
        const run_out many = run(threads, data, words, with_file);
        EXPECT_EQ(many.proc.status, one.proc.status) << what << " threads " << threads;
        EXPECT_EQ(many.proc.out, one.proc.out) << what << " threads " << threads;
        EXPECT_EQ(many.proc.err, one.proc.err) << what << " threads " << threads;
        EXPECT_TRUE(many.solutions == one.solutions) << what << " threads " << threads;
        if (testing::Test::HasFailure()) return;
      }
    }
  }

  // One file, with its solution file, on 1 thread and then on 2, 3 and 8, which must give its
  // status, standard output and solutions; the one-thread run must find some.
  void expect_large_file_same(const char* name, const std::string& data,
                              const std::vector<std::string>& words) {
    const run_out one = run("1", data, words);
    ASSERT_FALSE(one.proc.signaled) << name;
    ASSERT_NE(one.proc.out, "0\n") << name << ": the case must find solutions";
    for (const char* threads : {"2", "3", "8"}) {
      const run_out many = run(threads, data, words);
      EXPECT_EQ(many.proc.status, one.proc.status) << name << ", threads " << threads;
      EXPECT_EQ(many.proc.out, one.proc.out) << name << ", threads " << threads;
      EXPECT_TRUE(many.solutions == one.solutions) << name << ", threads " << threads;
    }
  }

  std::string dir_;
};

// Rows of items 0 .. width - 1, each present with its own probability, so that supports spread
// over a wide range (the large search needs itemsets of support 50 and more).
std::string random_rows(rng& r, int lines, int width) {
  std::vector<int> percent(static_cast<size_t>(width));
  for (int& p : percent) p = r.between(5, 95);
  std::string out;
  for (int l = 0; l < lines; l++) {
    for (int i = 0; i < width; i++) {
      if (r.chance(percent[static_cast<size_t>(i)])) out += std::to_string(i) + " ";
    }
    out += "\n";
  }
  return out;
}

// A symmetric graph on v vertices, each line listing its neighbours in ascending order.
std::string random_graph(rng& r, int v, int percent) {
  std::vector<std::vector<int>> adj(static_cast<size_t>(v));
  for (int a = 0; a < v; a++) {
    for (int b = a + 1; b < v; b++) {
      if (r.chance(percent)) {
        adj[static_cast<size_t>(a)].push_back(b);
        adj[static_cast<size_t>(b)].push_back(a);
      }
    }
  }
  std::string out;
  for (auto& row : adj) {
    std::sort(row.begin(), row.end());
    for (int x : row) out += std::to_string(x) + " ";
    out += "\n";
  }
  return out;
}

TEST_F(MinerThreads, EveryByteIsTheOneThreadRunsOnRandomData) {
  rng r{0x7EADull};
  const char* sups_small[] = {"1", "2", "3"};
  const char* sups_large[] = {"49", "50", "51", "60"};
  for (int c = 0; c < 24; c++) {
    const bool large = c % 2 == 1;
    const int lines = large ? r.between(120, 260) : r.between(20, 90);
    const int width = r.between(6, large ? 40 : 24);
    const std::string data = random_rows(r, lines, width);
    const std::string sup = large ? sups_large[r.below(4)] : sups_small[r.below(3)];
    const std::string size = std::to_string(r.between(1, 3));
    const std::string type = c % 3 == 2 ? "2" : "0";
    expect_same_for_all_counts(data, {type, sup, size}, "case " + std::to_string(c));
    if (HasFailure()) return;
  }
}

// Positions after a few random moves on a board of 7 columns of 6 squares, as bench/gen_dense
// writes them: every line holds 43 of 129 items (a state per square and an outcome), most of them
// in nearly every line, so the large search's first levels are heavy and their databases hold
// most of the file: the threads walk them and hand their loops' databases to the runs.
std::string board_positions(rng& r, int lines, int moves) {
  std::string out;
  for (int l = 0; l < lines; l++) {
    int board[42] = {};
    int height[7] = {};
    for (int ply = 0; ply < moves; ply++) {
      int column;
      do {
        column = r.below(7);
      } while (height[column] == 6);
      board[column * 6 + height[column]++] = 1 + (ply & 1);
    }
    int balance = 0;
    for (int square = 12; square < 30; square++) balance += board[square] == 1 ? 1 : board[square] == 2 ? -1 : 0;
    for (int square = 0; square < 42; square++) out += std::to_string(3 * square + board[square]) + " ";
    out += std::to_string(126 + (balance > 0 ? 0 : balance < 0 ? 1 : 2)) + "\n";
  }
  return out;
}

TEST_F(MinerThreads, DenseBoardFilesGiveTheOneThreadBytes) {
  rng r{0xB0A7ull};
  const struct {
    int lines;
    int moves;
    const char* sup;
  } cases[] = {{1500, 8, "300"}, {3000, 10, "600"}, {1000, 6, "100"}};
  for (const auto& c : cases) {
    expect_same_for_all_counts(board_positions(r, c.lines, c.moves), {"0", c.sup, "1"},
                               std::to_string(c.lines) + " lines at " + c.sup);
    if (HasFailure()) return;
  }
}

TEST_F(MinerThreads, EveryByteIsTheOneThreadRunsOnGraphs) {
  rng r{0x6EA9ull};
  for (int c = 0; c < 12; c++) {
    const int v = r.between(10, 70);
    const std::string data = random_graph(r, v, r.between(10, 60));
    const std::string sup = std::to_string(r.between(1, 3));
    const std::string size = std::to_string(r.between(1, 3));
    expect_same_for_all_counts(data, {"1", sup, size}, "graph " + std::to_string(c));
    if (HasFailure()) return;
  }
}

TEST_F(MinerThreads, TinyAndWideFiles) {
  rng r{0x71D5ull};
  std::string wide;
  for (int l = 0; l < 40; l++) {
    for (int i = 0; i < 3000; i++) {
      if (r.chance(3)) wide += std::to_string(i) + " ";
    }
    wide += "\n";
  }
  const struct {
    const char* name;
    std::string data;
    std::vector<std::string> words;
  } cases[] = {
      {"empty", "", {"0", "1", "1"}},
      {"one line", "3 1 2\n", {"0", "1", "1"}},
      {"one item", "5\n5\n", {"0", "1", "1"}},
      {"nothing frequent", "1 2\n3 4\n", {"0", "2", "1"}},
      {"wide", wide, {"0", "2", "1"}},
      {"wide, min size", wide, {"0", "1", "3"}},
  };
  for (const auto& c : cases) expect_same_for_all_counts(c.data, c.words, c.name);
}

TEST_F(MinerThreads, ThreadCountsOutsideTheMachineStillGiveTheSameBytes) {
  rng r{0x5EEDull};
  const std::string data = random_rows(r, 60, 16);
  const run_out one = run("1", data, {"0", "2", "1"});
  for (const char* threads : {"", "15", "64", "100000", "0007"}) {
    const run_out many = run(threads, data, {"0", "2", "1"});
    EXPECT_EQ(many.proc.status, one.proc.status) << threads;
    EXPECT_EQ(many.proc.out, one.proc.out) << threads;
    EXPECT_TRUE(many.solutions == one.solutions) << threads;
  }
}

TEST_F(MinerThreads, ValuesThatAreNotPositiveNumbersAreRefused) {
  for (const char* value : {"0", "-2", "abc", "2x", " 3", "+2", "1.5", "00"}) {
    const run_out r = run(value, "1 2\n1 2\n", {"0", "1", "1"});
    EXPECT_EQ(r.proc.status, 1) << value;
    EXPECT_EQ(r.proc.out, std::string("ORX_init:ORX_THREADS is not a positive number ") + value + "\n");
    EXPECT_FALSE(file_exists(dir_ + "/sol.txt")) << value << ": nothing is written";
  }
  setenv("ORX_THREADS", "", 1);
  std::vector<std::string> argv{ORXNEW_PATH, "data.txt", "0", "1", "1", "sol.txt"};
  const proc_result empty = run_proc(argv, dir_);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "ORX_init:ORX_THREADS is not a positive number \n");
  // The word count is checked first: the usage line stays what it was.
  setenv("ORX_THREADS", "abc", 1);
  const proc_result usage = run_proc({ORXNEW_PATH, "data.txt"}, dir_);
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "ORX: input-filename ntype min_sup min_size [output-filename]\n");
}

TEST_F(MinerThreads, TestBoundsThatAreNotNumbersAreRefused) {
  for (const char* name : {"ORX_KEPT_BYTES", "ORX_TIDY_MS"}) {
    for (const char* value : {"", "-1", "abc", "2x", " 3", "+2", "1.5"}) {
      setenv(name, value, 1);
      const run_out r = run("3", "1 2\n1 2\n", {"0", "1", "1"});
      EXPECT_EQ(r.proc.status, 1) << name << "=" << value;
      EXPECT_EQ(r.proc.out, std::string("ORX_init:") + name + " is not a number " + value + "\n");
      EXPECT_FALSE(file_exists(dir_ + "/sol.txt")) << name << "=" << value << ": nothing is written";
    }
    unsetenv(name);
  }
}

// Rows over a skewed item range, of skewed lengths: frequent items held by most rows, many rows
// alike (merged records, joined rings in the levels), some long enough for the probe's pair
// cache. The shape of the large graphs at a size a test runs.
std::string skewed_rows(rng& r, int lines, int items) {
  std::string out;
  for (int l = 0; l < lines; l++) {
    const int u = r.below(1000);
    const int len = 1 + (u < 900 ? r.below(6) : u < 990 ? r.between(6, 30) : r.between(30, 90));
    std::vector<int> row;
    for (int k = 0; k < len; k++) {
      const double x = static_cast<double>(r.below(1 << 20)) / (1 << 20);
      row.push_back(static_cast<int>(x * x * x * items));
    }
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (int x : row) out += std::to_string(x) + " ";
    out += "\n";
  }
  return out;
}

// The small search's threads keep their positions, links and pairs for what they touch, give
// back their tables' pages between items (every item with ORX_TIDY_MS=0), and keep waiting
// output within ORX_KEPT_BYTES (0 and one byte send all of it to the scratch files): on
// skewed rows and on the first lines of the large graphs, every count of threads gives the
// one-thread bytes.
TEST_F(MinerThreads, SmallSearchStateAndKeptBoundsGiveTheOneThreadBytes) {
  rng r{0x5CA7ull};
  std::vector<std::pair<std::string, std::string>> files;
  for (int c = 0; c < 2; c++) {
    files.emplace_back("skewed " + std::to_string(c), skewed_rows(r, r.between(2500, 4000), r.between(200, 1500)));
  }
  // Every fourth line of each graph: a few megabytes of output in a tenth of a second.
  for (const char* name : {"euall.rows", "youtube.rows"}) {
    const std::string all = read_file(std::string(SHARED_DATA_DIR) + "/" + name);
    std::string sample;
    for (size_t at = 0, line = 0; at < all.size(); line++) {
      const size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      if (line % 4 == 3) sample.append(all, at, end + 1 - at);
      at = end + 1;
    }
    if (!sample.empty()) files.emplace_back(name, sample);
  }
  const struct {
    const char* kept;
    const char* tidy;
  } bounds[] = {{nullptr, nullptr}, {"0", "0"}, {"1", "0"}, {"300000", nullptr}};
  for (const auto& f : files) {
    const bool skewed = f.first.compare(0, 6, "skewed") == 0;
    for (const char* sup : {"1", "2"}) {
      if (!skewed && sup[0] == '2') break;
      const std::vector<std::string> words{"0", sup, "1"};
      const run_out one = run("1", f.second, words);
      ASSERT_FALSE(one.proc.signaled) << f.first;
      ASSERT_GT(one.solutions.size(), size_t{100000}) << f.first << ": the output must outgrow a buffer";
      for (const auto& b : bounds) {
        for (const char* threads : {"2", "3", "8", "15"}) {
          if (b.kept) setenv("ORX_KEPT_BYTES", b.kept, 1); else unsetenv("ORX_KEPT_BYTES");
          if (b.tidy) setenv("ORX_TIDY_MS", b.tidy, 1); else unsetenv("ORX_TIDY_MS");
          const run_out many = run(threads, f.second, words);
          const std::string what = f.first + " at " + sup + ", kept " + (b.kept ? b.kept : "-") +
                                   ", tidy " + (b.tidy ? b.tidy : "-") + ", threads " + threads;
          EXPECT_EQ(many.proc.status, one.proc.status) << what;
          EXPECT_EQ(many.proc.out, one.proc.out) << what;
          EXPECT_EQ(many.proc.err, one.proc.err) << what;
          EXPECT_TRUE(many.solutions == one.solutions) << what;
          if (HasFailure()) return;
        }
      }
      unsetenv("ORX_KEPT_BYTES");
      unsetenv("ORX_TIDY_MS");
    }
  }
}

TEST_F(MinerThreads, FullDiskEndsAsTheOneThreadRun) {
  rng r{0xD15Cull};
  // Small output: written only at the close. Large output: written while the search runs.
  const std::string small = random_rows(r, 30, 10);
  const std::string large = random_rows(r, 200, 30);
  for (const std::string* data : {&small, &large}) {
    const run_out one = run("1", *data, {"0", "1", "1"}, true, "/dev/full");
    ASSERT_EQ(one.proc.status, 1);
    for (const char* threads : {"2", "8"}) {
      const run_out many = run(threads, *data, {"0", "1", "1"}, true, "/dev/full");
      EXPECT_EQ(many.proc.status, 1) << threads;
      EXPECT_EQ(many.proc.out, one.proc.out) << threads;
    }
  }
}

// An output of tens of megabytes: threads far ahead of the first keep more than memory holds and
// put the rest in scratch files, which go out file to file where the solution file allows it
// (a regular file, a device) and through the program otherwise (a pipe). Every way gives the
// one-thread bytes; a full disk, the one-thread message and status.
TEST_F(MinerThreads, LargeOutputsReachEveryKindOfFileInOrder) {
  const std::string data = std::string(SHARED_DATA_DIR) + "/chess.dat";
  if (read_file(data).empty()) GTEST_SKIP() << data << " is not present";
  const std::vector<std::string> words{"0", "1300", "1"};
  auto miner = [&](const char* threads, const std::string& solution) {
    setenv("ORX_THREADS", threads, 1);
    std::remove((dir_ + "/sol.txt").c_str());
    std::vector<std::string> argv{ORXNEW_PATH, data};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(solution);
    return run_proc(argv, dir_);
  };
  const proc_result one = miner("1", "sol.txt");
  const std::string solutions = read_file(dir_ + "/sol.txt");
  ASSERT_EQ(one.status, 1247700 % 256);
  ASSERT_GT(solutions.size(), size_t{40} << 20) << "the output must outgrow what memory keeps";
  const proc_result one_piped = miner("1", "/dev/stdout");
  const proc_result one_full = miner("1", "/dev/full");
  ASSERT_EQ(one_full.status, 1);
  for (const char* threads : {"4", "8"}) {
    const proc_result file = miner(threads, "sol.txt");
    EXPECT_EQ(file.status, one.status) << threads;
    EXPECT_EQ(file.out, one.out) << threads;
    EXPECT_TRUE(read_file(dir_ + "/sol.txt") == solutions) << threads;
    const proc_result piped = miner(threads, "/dev/stdout");
    EXPECT_EQ(piped.status, one_piped.status) << threads;
    EXPECT_TRUE(piped.out == one_piped.out) << threads;
    const proc_result full = miner(threads, "/dev/full");
    EXPECT_EQ(full.status, one_full.status) << threads;
    EXPECT_EQ(full.out, one_full.out) << threads;
  }
}

// The same output when the scratch files cannot be had (TMPDIR names no directory) or fill up
// after a few blocks (a file size limit, its signal ignored): a thread that cannot spill waits
// until its slot is the head, and bytes gathered for a block that could not be written go out
// from memory. The solution goes to a pipe, which the limit does not reach.
TEST_F(MinerThreads, ScratchFilesThatCannotBeHadOrFillUpGiveTheOneThreadBytes) {
  const std::string data = std::string(SHARED_DATA_DIR) + "/chess.dat";
  if (read_file(data).empty()) GTEST_SKIP() << data << " is not present";
  const std::string miner_words = std::string(ORXNEW_PATH) + " " + data + " 0 1300 1 /dev/stdout";
  auto shell = [&](const char* threads, const std::string& prefix) {
    setenv("ORX_THREADS", threads, 1);
    return run_proc({"sh", "-c", prefix + miner_words}, dir_);
  };
  const proc_result one = shell("1", "");
  ASSERT_EQ(one.status, 1247700 % 256);
  ASSERT_GT(one.out.size(), size_t{40} << 20);
  const std::string cases[] = {
      "TMPDIR=" + dir_ + "/missing exec ",
      "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(3 << 20) + " ",
  };
  for (const std::string& prefix : cases) {
    for (const char* threads : {"4", "8"}) {
      const proc_result many = shell(threads, prefix);
      EXPECT_FALSE(many.signaled) << prefix << threads;
      EXPECT_EQ(many.status, one.status) << prefix << threads;
      EXPECT_TRUE(many.out == one.out) << prefix << threads;
      EXPECT_EQ(many.err, one.err) << prefix << threads;
    }
  }
}

// A data file of more than a megabyte, large enough for the threaded loading: lines of skewed
// numbers below range (a few hot ones, many rare), with line ends and separators chosen by
// crlf and odd (tabs, commas, NUL bytes, repeated numbers, blank lines), repeated lines, and
// optionally a last line without its newline.
// Each number x below range is written as id(x) (by default x itself).
std::string large_file(rng& r, int range, bool crlf, bool odd, bool final_newline,
                       long long (*id)(long long) = nullptr) {
  const auto put = [id](long long x) { return std::to_string(id ? id(x) : x); };
  std::string out;
  std::vector<std::string> lines;
  const std::string seps[] = {" ", "\t", ",", std::string(1, '\0'), "  "};
  while (out.size() < (1u << 20) + 300000) {
    std::string line;
    if (!lines.empty() && r.chance(15)) {
      line = r.pick(lines);
    } else if (odd && r.chance(2)) {
      line = "";
    } else {
      const int count = r.between(1, 12);
      for (int j = 0; j < count; j++) {
        const int a = r.below(range), b = r.below(range), c = r.below(range);
        line += put(std::min(a, std::min(b, c)));
        if (odd && r.chance(3)) line += " " + put(a);
        line += odd && r.chance(10) ? seps[r.below(5)] : std::string(" ");
      }
      lines.push_back(line);
    }
    out += line + (crlf ? "\r\n" : "\n");
  }
  if (!final_newline) out += put(1) + " " + put(2) + " " + put(3);
  return out;
}

TEST_F(MinerThreads, LargeFilesLoadedOnThreadsGiveTheOneThreadBytes) {
  rng r{0xB16Full};
  const struct {
    const char* name;
    int range;
    bool crlf, odd, final_newline;
    std::vector<std::string> words;
  } cases[] = {
      {"plain lines, large search", 400, false, false, true, {"0", "600", "1"}},
      {"CR LF and odd separators, no final newline", 400, true, true, false, {"0", "300", "1"}},
      {"wide and sparse, small search", 5000, false, true, true, {"0", "20", "1"}},
      {"graph data type, no final newline", 400, false, true, false, {"1", "400", "1"}},
  };
  for (const auto& c : cases) {
    expect_large_file_same(c.name, large_file(r, c.range, c.crlf, c.odd, c.final_newline), c.words);
    if (HasFatalFailure()) return;
  }
}

// The ids of a large graph: numbers far apart, up to the largest the miner takes, which the
// threads count by sorting them (a table indexed by number, or a search among the sorted ones).
TEST_F(MinerThreads, LargeFilesOfSparseIdsLoadedOnThreadsGiveTheOneThreadBytes) {
  rng r{0x5BA25Eull};
  const struct {
    const char* name;
    long long (*id)(long long);
    bool odd, final_newline;
    std::vector<std::string> words;
  } cases[] = {
      {"ids up to a million", [](long long x) { return x * 199 + 5; }, false, true, {"0", "20", "1"}},
      {"ids in the millions, repeats, no final newline", [](long long x) { return x * 977 + 1048576; },
       true, false, {"0", "20", "1"}},
      {"ids up to 2147483646", [](long long x) { return 2147483646 - x * 3; }, true, true, {"0", "20", "1"}},
      {"huge ids, graph data type, no final newline", [](long long x) { return 2147483646 - x * x; },
       true, false, {"1", "400", "1"}},
  };
  for (const auto& c : cases) {
    const std::string data = large_file(r, 5000, false, c.odd, c.final_newline, c.id);
    ASSERT_GE(data.size(), 1u << 20) << c.name;
    expect_large_file_same(c.name, data, c.words);
    if (HasFatalFailure()) return;
  }
}

TEST_F(MinerThreads, LargeFilesWithBadOrUnusualNumbersEndAsTheOneThreadRun) {
  rng r{0xBADull};
  const std::string base = large_file(r, 400, false, false, true);
  const std::string sparse =
      large_file(r, 5000, false, true, true, [](long long x) { return 2147483646 - x * 7; });
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"a number beyond the int range on a complete line", base + "1 99999999999 2\n3\n"},
      {"the int range's largest number", base + "2147483647\n"},
      {"numbers too large for the threads' arrays", base + "1048576 5\n2000000000\n"},
      {"the int range's largest number among sparse ids", sparse + "2147483647 3\n"},
      {"a number beyond the int range among sparse ids, final line", sparse + "3\n99999999999"},
      {"a number beyond the int range on the final line only", base + "1 2\n99999999999"},
  };
  for (const auto& c : cases) {
    const run_out one = run("1", c.data, {"0", "3000", "1"});
    ASSERT_FALSE(one.proc.signaled) << c.name;
    for (const char* threads : {"2", "8"}) {
      const run_out many = run(threads, c.data, {"0", "3000", "1"});
      EXPECT_EQ(many.proc.status, one.proc.status) << c.name << ", threads " << threads;
      EXPECT_EQ(many.proc.out, one.proc.out) << c.name << ", threads " << threads;
      EXPECT_TRUE(many.solutions == one.solutions) << c.name << ", threads " << threads;
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs ORXnew under an address-space limit of mib MiB.
proc_result run_limited(const std::string& dir, const char* threads, int mib, const std::string& data_path,
                        const std::vector<std::string>& words) {
  setenv("ORX_THREADS", threads, 1);
  std::vector<std::string> argv{"prlimit", "--as=" + std::to_string(mib * 1024 * 1024), ORXNEW_PATH,
                                data_path};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back("sol.txt");
  return run_proc(argv, dir);
}

TEST_F(MinerThreads, MemoryShortageEndsWithAMessageAndAPrefixOfTheOutput) {
  rng r{0x3E30ull};
  write_file(dir_ + "/data.txt", random_rows(r, 200, 30));
  const std::vector<std::string> words{"0", "3", "1"};
  const run_out full = run("1", read_file(dir_ + "/data.txt"), words);
  ASSERT_GT(full.solutions.size(), 1000000u) << "the output must outgrow the buffers";
  // Whatever the limit, a threaded run either completes with the one-thread bytes (threads that
  // cannot get their state take no part) or ends with a memory message and status 1, its file a
  // prefix of the one-thread output; it never hangs or aborts.
  int completed = 0, failed = 0;
  for (int mib : {8, 24, 48, 96, 160}) {
    const proc_result p = run_limited(dir_, "8", mib, "data.txt", words);
    if (p.status == 127) continue;  // too little to load the program itself
    const std::string written = read_file(dir_ + "/sol.txt");
    if (p.status == 1) {
      failed++;
      EXPECT_NE(p.out.find("memory error"), std::string::npos) << mib << ": " << p.out;
      EXPECT_EQ(full.solutions.compare(0, written.size(), written), 0) << mib;
    } else {
      completed++;
      EXPECT_FALSE(p.signaled) << mib;
      EXPECT_EQ(p.status, full.proc.status) << mib;
      EXPECT_EQ(p.out, full.proc.out) << mib;
      EXPECT_TRUE(written == full.solutions) << mib;
    }
  }
  if (completed + failed == 0) GTEST_SKIP() << "prlimit is not available";
  EXPECT_GT(completed, 0);
}

TEST_F(MinerThreads, MemoryShortageWhileLoadingOnThreadsEndsWithAMessage) {
  rng r{0x10ADull};
  // Dense numbers (counted in an array per thread) and sparse ids (counted by sorting).
  const struct {
    std::string data;
    std::vector<std::string> words;
  } files[] = {
      {large_file(r, 400, false, true, true), {"0", "3000", "1"}},
      {large_file(r, 5000, false, true, true, [](long long x) { return 2147483646 - x * 11; }),
       {"0", "30", "1"}},
  };
  for (const auto& f : files) {
    write_file(dir_ + "/data.txt", f.data);
    const run_out full = run("1", f.data, f.words);
    // Under every limit the threaded run completes with the one-thread bytes or ends with a
    // memory message and status 1; it never hangs or aborts.
    int completed = 0, failed = 0;
    for (int mib : {8, 16, 24, 32, 48, 64, 96, 160, 320}) {
      const proc_result p = run_limited(dir_, "8", mib, "data.txt", f.words);
      if (p.status == 127) continue;  // too little to load the program itself
      EXPECT_FALSE(p.signaled) << mib;
      if (p.status == 1 && p.out != full.proc.out) {
        failed++;
        EXPECT_NE(p.out.find("memory error"), std::string::npos) << mib << ": " << p.out;
      } else {
        completed++;
        EXPECT_EQ(p.status, full.proc.status) << mib;
        EXPECT_EQ(p.out, full.proc.out) << mib;
        EXPECT_TRUE(read_file(dir_ + "/sol.txt") == full.solutions) << mib;
      }
    }
    if (completed + failed == 0) GTEST_SKIP() << "prlimit is not available";
    EXPECT_GT(completed, 0);
  }
}
#endif

}  // namespace
