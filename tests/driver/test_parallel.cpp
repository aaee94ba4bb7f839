// The parallel assembly against the one-thread loop, in process: on many random data files and
// random solution files (real-looking solutions and hostile ones: solutions across lines, signs,
// leading zeros, items without lists, wrong supports, words that are no numbers), write_bicliques
// with 2, 3 and 8 threads and tiny chunks must give the same output bytes, the same standard
// output and the same result as with one thread; also when the output is a full disk, where the
// write failure must be reported at the same point among the other messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "driver_fixture.h"
#include "miner/splitmix.h"
#include "assembly/parallel.h"
#include "assembly/reader.h"
#include "assembly/threads.h"

namespace {

// Draws from the tests' splitmix64 generator.
struct splitmix64 {
  ::rng r;
  explicit splitmix64(uint64_t seed) : r{seed} {}
  uint64_t below(uint64_t n) { return n <= 1 ? 0 : r.next() % n; }
};

struct run_result {
  bool ok;
  int64_t count;
  std::string out;     // standard output
  std::string output;  // the biclique file
};

// A small data file: transactions of distinct items, or a symmetric graph without self-loops.
std::string random_data(splitmix64& rng, bool graph, bool wide) {
  const int n = wide ? 40 + static_cast<int>(rng.below(80)) : 2 + static_cast<int>(rng.below(14));
  const int span = wide ? 30 + static_cast<int>(rng.below(60)) : 2 + static_cast<int>(rng.below(12));
  std::string text;
  if (graph) {
    std::vector<std::vector<bool>> adj(n, std::vector<bool>(n, false));
    const uint64_t density = 1 + rng.below(6);
    for (int u = 0; u < n; u++)
      for (int v = u + 1; v < n; v++)
        if (rng.below(10) < density) adj[u][v] = adj[v][u] = true;
    for (int u = 0; u < n; u++) {
      for (int v = 0; v < n; v++)
        if (adj[u][v]) text += std::to_string(v) + " ";
      text += "\n";
    }
    return text;
  }
  for (int r = 0; r < n; r++) {
    std::vector<bool> seen(span, false);
    const int len = static_cast<int>(rng.below(static_cast<uint64_t>(span) / 2 + 2));
    for (int i = 0; i < len; i++) {
      const int x = static_cast<int>(rng.below(static_cast<uint64_t>(span)));
      if (seen[x]) continue;
      seen[x] = true;
      text += std::to_string(x) + " ";
    }
    text += "\n";
  }
  return text;
}

// One separator between numbers: mostly a blank, sometimes other white space or a line end.
std::string separator(splitmix64& rng, bool hostile) {
  if (!hostile) return " ";
  switch (rng.below(8)) {
    case 0: return "\n";
    case 1: return "\t";
    case 2: return "  ";
    case 3: return " \r\n";
    default: return " ";
  }
}

// A number as the solution file may hold it: hostile files add signs and leading zeros.
std::string number(splitmix64& rng, int v, bool hostile) {
  if (hostile && rng.below(20) == 0) return (v >= 0 ? "+" : "") + std::to_string(v);
  if (hostile && rng.below(20) == 0 && v >= 0) return "00" + std::to_string(v);
  return std::to_string(v);
}

// Solutions in depth-first-like runs (siblings share prefixes), with supports mostly right.
std::string random_solutions(splitmix64& rng, int nsolutions, bool hostile,
                             uint64_t wrong_percent = 10) {
  std::string text;
  std::vector<int> prefix;
  const int items = nids > 0 ? nids : 1;
  for (int k = 0; k < nsolutions; k++) {
    if (prefix.size() > 4 || rng.below(3) == 0) prefix.resize(rng.below(prefix.size() + 1));
    std::vector<int> X = prefix;
    X.push_back(static_cast<int>(rng.below(static_cast<uint64_t>(items) + (hostile ? 2 : 0))));
    if (rng.below(2) == 0) prefix = X;
    int s = 0;
    if (lists) {
      bool all_listed = true;
      for (int x : X) all_listed = all_listed && x < nids && lists[x];
      if (all_listed) {
        // The rows that hold all of X, counted the plain way.
        for (int r : list_of(X[0])) {
          bool holds = true;
          for (size_t i = 1; holds && i < X.size(); i++) {
            std::vector<int> l = list_of(X[i]);
            holds = std::find(l.begin(), l.end(), r) != l.end();
          }
          s += holds;
        }
      }
    }
    if (hostile && rng.below(100) < wrong_percent) s += 1;
    int n = static_cast<int>(X.size());
    if (hostile && rng.below(40) == 0) n = 0;
    text += number(rng, n, hostile);
    for (int i = 0; i < n; i++) text += separator(rng, hostile) + number(rng, X[i], hostile);
    text += separator(rng, hostile) + number(rng, s, hostile) + "\n";
  }
  if (hostile && rng.below(4) == 0) {
    const char* ends[] = {"x\n", "- 3\n", "3 1", "99999999999 1 1\n", "+\n", "2 0"};
    text += ends[rng.below(6)];
  }
  return text;
}

class ParallelAssembly : public temp_dir_test {
 protected:
  void TearDown() override {
    driver_threads = 1;
    parallel_sizes = parallel_defaults;
    reset_driver_state();
    temp_dir_test::TearDown();
  }
  run_result run(const std::string& solutions, int data_type, int sup, int size, int threads,
                 const std::string& output) {
    driver_threads = threads;
    const std::string sol = file("temp.txt", solutions);
    run_result r{};
    r.out = capture_stdout(
        [&] { r.ok = write_bicliques(sol.c_str(), data_type, sup, size, output.c_str()); });
    r.count = nbicliques;
    if (output != "/dev/full") r.output = read_file(output);
    driver_threads = 1;
    return r;
  }
  void expect_same(const run_result& want, const run_result& got) {
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.out, want.out);
    EXPECT_TRUE(got.output == want.output) << "output files differ, sizes " << got.output.size()
                                            << " and " << want.output.size();
  }
};

TEST_F(ParallelAssembly, SameBytesAsOneThread) {
  const uint64_t seed = 20261225;
  splitmix64 rng(seed);
  size_t written = 0, messages = 0;
  for (int run_no = 0; run_no < 400; run_no++) {
    const bool graph = rng.below(2) == 0;
    const bool wide = rng.below(4) == 0;
    const bool hostile = rng.below(3) == 0;
    const int sup = 1 + static_cast<int>(rng.below(3));
    const int size = 1 + static_cast<int>(rng.below(2));
    const int L = sup > size ? sup : size, S = sup > size ? size : sup;
    const std::string data = file("data.txt", random_data(rng, graph, wide));
    ASSERT_TRUE(graph ? load_graph(data, L, S) : load_transactions(data, sup, size));
    const std::string solutions = random_solutions(rng, 1 + static_cast<int>(rng.below(wide ? 600 : 40)), hostile);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_no) + ", " +
                 (graph ? "graph" : "transactions") + "\ndata:\n" + read_file(data) +
                 "solutions:\n" + solutions);
    const int sb = graph ? L : sup, zb = graph ? S : size;
    const run_result want = run(solutions, graph ? 1 : 0, sb, zb, 1, path("one.txt"));
    written += want.output.size();
    messages += want.out.find("Error") != std::string::npos;
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      parallel_sizes.min_bytes = 0;
      parallel_sizes.chunk_min = 1 + rng.below(64);
      parallel_sizes.chunk_max = parallel_sizes.chunk_min + rng.below(256);
      parallel_sizes.out_limit = 1 + rng.below(400);
      // Now and then a worker fails as if out of memory; its solutions are redone.
      parallel_sizes.fail_one_in = rng.below(3) == 0 ? 1 + static_cast<int>(rng.below(6)) : 0;
      expect_same(want, run(solutions, graph ? 1 : 0, sb, zb, threads, path("many.txt")));
      parallel_sizes = parallel_defaults;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(written, 100000u);  // the inputs make real output
  EXPECT_GT(messages, 50u);     // and the hostile ones messages
}

// More output than the writer's buffer, to a full disk: the write failure is printed after the
// messages of the solutions before the first flush and before the others, as with one thread.
TEST_F(ParallelAssembly, FullDiskGivesTheOneThreadMessages) {
  splitmix64 rng(77);
  const std::string data = file("data.txt", random_data(rng, false, true));
  ASSERT_TRUE(load_transactions(data, 1, 1));
  for (int run_no = 0; run_no < 20; run_no++) {
    // Most solutions print a message, so the failure's place among them is fixed to a few bytes.
    const std::string solutions =
        random_solutions(rng, 3000 + static_cast<int>(rng.below(4000)), true, 90);
    SCOPED_TRACE("run " + std::to_string(run_no));
    const run_result want = run(solutions, 0, 1, 1, 1, "/dev/full");
    ASSERT_FALSE(want.ok);
    ASSERT_NE(want.out.find("Error: cannot write file /dev/full\n"), std::string::npos);
    for (int threads : {2, 3, 8}) {
      parallel_sizes.min_bytes = 0;
      parallel_sizes.chunk_min = 1 + rng.below(4096);
      parallel_sizes.chunk_max = parallel_sizes.chunk_min + rng.below(8192);
      parallel_sizes.out_limit = 1 + rng.below(100000);
      expect_same(want, run(solutions, 0, 1, 1, threads, "/dev/full"));
      parallel_sizes = parallel_defaults;
      if (HasFailure()) return;
    }
  }
}

// The default sizes with the real thread count: a solution file above min_bytes takes the
// threads, and its bytes are still the one-thread run's.
TEST_F(ParallelAssembly, DefaultSizesOnALargeFile) {
  splitmix64 rng(5);
  const std::string data = file("data.txt", random_data(rng, true, true));
  ASSERT_TRUE(load_graph(data, 1, 1));
  std::string solutions = random_solutions(rng, 60000, false);
  ASSERT_GT(solutions.size(), static_cast<size_t>(parallel_defaults.min_bytes));
  const run_result want = run(solutions, 1, 1, 1, 1, path("one.txt"));
  ASSERT_TRUE(want.ok);
  for (int threads : {2, 8}) expect_same(want, run(solutions, 1, 1, 1, threads, path("many.txt")));
}

// put_text, given the bytes of put_line, keeps the same bytes pending after every line: it
// flushes at the same places.
TEST(PutText, FlushesWherePutLineDoes) {
  splitmix64 rng(3);
  out_writer* lines = new out_writer;
  out_writer* text = new out_writer;
  writer_init(*lines, open("/dev/null", O_WRONLY), "/dev/null");
  writer_init(*text, open("/dev/null", O_WRONLY), "/dev/null");
  writer_make_texts(*lines, 1000);
  const text_table table = writer_texts(*lines);
  std::vector<char> bytes(1 << 16);
  for (int k = 0; k < 60000; k++) {
    std::vector<int> values(rng.below(rng.below(10) == 0 ? 3000 : 12));
    // Small numbers (through the texts), large ones and negative ones, INT_MIN included.
    for (int& v : values) {
      v = rng.below(2) ? static_cast<int>(rng.below(1000))
                       : static_cast<int>(static_cast<int64_t>(rng.below(1ull << 32)) - (1ll << 31));
    }
    const int count = static_cast<int>(values.size());
    put_line(*lines, count, values.data());
    bytes.resize((values.size() + 1) * max_int_text + 1);
    const char* end = line_text(table, bytes.data(), count, values.data());
    put_text(*text, bytes.data(), static_cast<size_t>(end - bytes.data()));
    ASSERT_EQ(text->used, lines->used) << "line " << k;
    ASSERT_EQ(memcmp(text->buf, lines->buf, text->used), 0) << "line " << k;
  }
  EXPECT_TRUE(writer_close(*lines));
  EXPECT_TRUE(writer_close(*text));
  delete lines;
  delete text;
}

struct count_case {
  const char* text;
  bool ok;
  int count;
};

TEST(ThreadCount, ParsesPositiveDecimalNumbers) {
  const count_case cases[] = {
      {"1", true, 1},       {"8", true, 8},        {"007", true, 7},      {"1024", true, 1024},
      {"1025", true, 1024}, {"99999999999999999999", true, 1024},        {"0", false, 0},
      {"000", false, 0},    {"", false, 0},        {"-1", false, 0},      {"+2", false, 0},
      {" 2", false, 0},     {"2 ", false, 0},      {"2x", false, 0},      {"two", false, 0},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    int count = -5;
    EXPECT_EQ(parse_thread_count(c.text, count), c.ok);
    if (c.ok) {
      EXPECT_EQ(count, c.count);
    }
  }
}

}  // namespace
