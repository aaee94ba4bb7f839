// The miner under an address-space limit, through the real ORXnew: at a limit where the one-thread
// run completes, runs on 1, 2 and 8 threads complete with its bytes (threads that would not fit
// fall back to fewer, at last to the main thread alone), at every limit from there up; at a limit
// too low for one thread every thread count ends with the memory message and status 1, never by a
// signal. The limits are found at run time: first the smallest at which one thread completes.
// Address-space limits mean nothing under AddressSanitizer or ThreadSanitizer, which reserve huge
// address space: those builds skip the cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/proc.h"
#include "splitmix.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEMORY_LIMITS_SKIPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEMORY_LIMITS_SKIPPED 1
#endif
#endif

namespace {

constexpr long long kKiB = 1024, kMiB = 1024 * 1024;

struct limited_case {
  const char* name;
  std::string data;
  std::vector<std::string> words;  // after the program name; the solution file is sol.txt
};

struct outcome {
  proc_result proc;
  std::string solutions;
};

class MinerMemoryLimits : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override {
    unsetenv("ORX_THREADS");
    remove_tree(dir_);
  }

  // Runs the case on threads threads under limit bytes of address space (0: none).
  outcome run(const limited_case& c, const char* threads, long long limit) {
    std::remove((dir_ + "/sol.txt").c_str());
    setenv("ORX_THREADS", threads, 1);
    std::vector<std::string> argv{ORXNEW_PATH};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    outcome o;
    o.proc = run_proc(argv, dir_, "", limit);
    o.solutions = read_file(dir_ + "/sol.txt");
    return o;
  }

  static bool same(const outcome& a, const outcome& b) {
    return !a.proc.signaled && a.proc.status == b.proc.status && a.proc.out == b.proc.out &&
           a.solutions == b.solutions;
  }

  // The smallest limit, to 64 KiB, at which the one-thread run gives the bytes of full.
  long long one_thread_limit(const limited_case& c, const outcome& full) {
    long long fails = 256 * kKiB, works = 4096 * kMiB;
    while (works - fails > 64 * kKiB) {
      const long long mid = (fails + works) / 2;
      (same(run(c, "1", mid), full) ? works : fails) = mid;
    }
    return works;
  }

  void check(const limited_case& c) {
    SCOPED_TRACE(c.name);
    write_file(dir_ + "/data.txt", c.data);
    const outcome full = run(c, "1", 0);
    ASSERT_FALSE(full.proc.signaled);
    const long long fits = one_thread_limit(c, full);
    // At and above the limit one thread needs, every thread count completes with its bytes.
    for (long long limit = fits + fits / 32 + 256 * kKiB; limit < 3072 * kMiB; limit *= 2) {
      for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::to_string(limit / kKiB) + " KiB, ORX_THREADS=" + threads);
        const outcome o = run(c, threads, limit);
        if (same(o, full)) continue;
        EXPECT_FALSE(o.proc.signaled) << o.proc.signal << " " << o.proc.err;
        EXPECT_EQ(o.proc.status, full.proc.status);
        EXPECT_EQ(o.proc.out, full.proc.out);
        EXPECT_TRUE(o.solutions == full.solutions);
        return;  // the first limit that fails tells enough
      }
    }
    // Below it, where one thread ends with the memory message, every thread count ends with it
    // too, having written a prefix of the solutions, or (a threaded run whose search takes another
    // path, such as the one-thread search's bit levels, and so other memory) completes with the
    // one-thread bytes; never by a signal.
    for (const long long limit : {fits - 64 * kKiB, fits * 3 / 4}) {
      if (run(c, "1", limit).proc.out.find("memory error") == std::string::npos) continue;
      for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::to_string(limit / kKiB) + " KiB (too low), ORX_THREADS=" + threads);
        const outcome o = run(c, threads, limit);
        EXPECT_FALSE(o.proc.signaled) << o.proc.signal << " " << o.proc.err;
        if (std::string(threads) != "1" && same(o, full)) continue;
        EXPECT_EQ(o.proc.status, 1);
        EXPECT_NE(o.proc.out.find("memory error"), std::string::npos) << o.proc.out;
        EXPECT_EQ(full.solutions.compare(0, o.solutions.size(), o.solutions), 0);
      }
    }
  }

  std::string dir_;
};

#ifndef MEMORY_LIMITS_SKIPPED
// An edge list of about bytes bytes: left ids below 5000, right ids below 3000.
std::string edge_list(rng& r, size_t bytes) {
  std::string out = "% generated\n";
  while (out.size() < bytes) out += std::to_string(r.below(5000)) + " " + std::to_string(r.below(3000)) + "\n";
  return out;
}

// A names file of about bytes bytes: 1 to 11 of 2000 names a line, comma separated, some quoted.
std::string names_file(rng& r, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    const int cells = r.between(1, 11);
    for (int k = 0; k < cells; k++) {
      const int name = r.below(2000);
      out += (k ? "," : "") + (name % 7 == 0 ? "\"n " + std::to_string(name) + "\"" : "n" + std::to_string(name));
    }
    out += "\n";
  }
  return out;
}

// Dense rows of about bytes bytes (items below 120, 5 to 24 a line): the loading takes the
// threads for such a file of 1 MiB and more.
std::string dense_rows(rng& r, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    for (int i = 0, on = r.between(5, 24) * 100 / 120; i < 120; i++) {
      if (r.chance(on)) out += std::to_string(i) + " ";
    }
    out += "\n";
  }
  return out;
}

TEST_F(MinerMemoryLimits, ThreadsCompleteWhereOneThreadDoesAndFailAsItFails) {
  rng r{0xA5A5ull};
  const limited_case cases[] = {
      {"the example edge list", read_file(EXAMPLES_DIR "/edges.txt"),
       {"--input=edges", "--", "data.txt", "0", "1", "1", "sol.txt"}},
      {"an edge list of 240 KB", edge_list(r, 240000),
       {"--input=edges", "--", "data.txt", "0", "2", "1", "sol.txt"}},
      {"a names file of 240 KB", names_file(r, 240000),
       {"--input=names", "--", "data.txt", "0", "2", "1", "sol.txt"}},
      {"dense rows of 1.2 MB, the small search", dense_rows(r, 1200000),
       {"data.txt", "0", "40", "3", "sol.txt"}},
      {"dense rows of 1.2 MB, the large search", dense_rows(r, 1200000),
       {"data.txt", "0", "2000", "1", "sol.txt"}},
  };
  for (const limited_case& c : cases) check(c);
}

TEST_F(MinerMemoryLimits, ANameTooLongForTheLimitEndsWithTheMemoryMessage) {
  // One quoted name of 100 MB: its copies while the file is mapped do not fit in 400 MB.
  write_file(dir_ + "/data.txt", "\"" + std::string(100000000, 'x') + "\"\n");
  const limited_case c{"one long name", "", {"--input=names", "--", "data.txt", "0", "1", "1", "sol.txt"}};
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("ORX_THREADS=") + threads);
    const outcome o = run(c, threads, 400000 * kKiB);
    EXPECT_FALSE(o.proc.signaled) << o.proc.signal << " " << o.proc.err;
    EXPECT_EQ(o.proc.out, "TRSACT_read_names:memory error text");
    EXPECT_EQ(o.proc.status, 1);
  }
}
#else
TEST_F(MinerMemoryLimits, SkippedUnderSanitizers) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer or ThreadSanitizer";
}
#endif

}  // namespace
