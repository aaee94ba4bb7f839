// bicliques::closed_itemsets on several threads (labelled threads, for the ThreadSanitizer build):
//   - the benchmark files and random rows large enough for the shared search: the visited
//     results, as solution-file text, are ORXnew's solution file byte for byte at 3 and 8
//     threads (data types 0 and 1), and the reference's set on the random rows;
//   - a visitor that ends the call, a visitor that throws, a stop from another thread, and many
//     such calls in a loop: every thread of the call ends, and nothing grows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../miner/brute.h"
#include "api/api_support.h"
#include "common/proc.h"

namespace {

using api_test::collect;
using bicliques::Dataset;
using bicliques::Options;

const std::string kData = SHARED_DATA_DIR;
const int kThreadCounts[] = {3, 8};

Options with(int64_t min_sup, int64_t min_size, int threads, bool graph) {
  Options o;
  o.min_support = min_sup;
  o.min_size = min_size;
  o.threads = threads;
  o.graph = graph;
  return o;
}

// The threads of the process once it has made one: a sanitizer's runtime starts a thread of its
// own with the first thread the process makes, which stays.
using api_test::settled_thread_count;

struct file_case {
  const char* file;
  int64_t min_sup;
  bool small;  // also run under the sanitizers
};
const file_case kFiles[] = {
    {"chess.dat", 2000, true},      {"chess.dat", 1300, false},  {"mushroom.dat", 400, true},
    {"mushroom.dat", 20, false},    {"T10I4D100K.dat", 200, true}, {"T10I4D100K.dat", 10, false},
    {"unicode.rows", 1, true},      {"ucforum.rows", 1, true},   {"movielens.rows", 1, false},
};

TEST(ClosedItemsetsThreads, FilesMatchOrxnewByteForByte) {
  if (!file_exists(kData + "/chess.dat")) GTEST_SKIP() << "no benchmark data in " << kData;
  for (const file_case& c : kFiles) {
    if (api_test::kSanitized && !c.small) continue;
    const std::string path = kData + "/" + c.file;
    const Dataset data = api_test::rows_dataset(read_file(path));
    for (int type = 0; type <= 1; type++) {
      const std::string expected = api_test::orxnew_solution(path, type, c.min_sup, 1);
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.min_sup) + " type " +
                     std::to_string(type) + " threads " + std::to_string(threads));
        const api_test::visited got = collect(data, with(c.min_sup, 1, threads, type == 1));
        EXPECT_TRUE(got.text == expected) << got.text.size() << " bytes, ORXnew " << expected.size();
        EXPECT_EQ(got.returned, got.calls);
      }
    }
  }
}

// Solutions of solution-file text, as a set.
std::set<brute::solution> solutions_of(const std::string& text) {
  std::set<brute::solution> out;
  for (const auto& line : brute::parse_lines(text)) {
    brute::solution s;
    s.items.assign(line.begin() + 1, line.end() - 1);
    std::sort(s.items.begin(), s.items.end());
    s.support = line.back();
    out.insert(s);
  }
  return out;
}

// Rows with some thousands of occurrences, so that the shared search runs (smaller databases are
// searched on one thread whatever the thread count).
TEST(ClosedItemsetsThreads, RandomRowsMatchOrxnewAndReference) {
  for (int index = 0; index < (api_test::kSanitized ? 4 : 12); index++) {
    const uint64_t seed = 0x7EADull * 100 + static_cast<uint64_t>(index);
    // At most 20 items: the reference then counts subsets by masks, quickly.
    const auto rows = api_test::random_rows(seed, 1500 + 100 * index, 16 + index % 5, 16);
    const std::string text = api_test::rows_text(rows);
    const Dataset data = api_test::dataset_of(rows);
    // The small search below 50, the large one from 50 on.
    const int min_sup = index % 2 ? 12 + 3 * index : 50 + index;
    for (int type = 0; type <= 1; type++) {
      const std::string expected = api_test::orxnew_solution_of(text, type, min_sup, 2);
      const brute::thresholds t = brute::settle(type, min_sup, 2);
      const auto reference = brute::expected(
          brute::make_database(brute::parse_lines(text), t.min_sup), t).must;
      for (int threads : kThreadCounts) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " type " + std::to_string(type) +
                     " min_sup " + std::to_string(min_sup) + " threads " +
                     std::to_string(threads));
        const api_test::visited got = collect(data, with(min_sup, 2, threads, type == 1));
        EXPECT_TRUE(got.text == expected);
        EXPECT_TRUE(solutions_of(got.text) == reference);
      }
    }
  }
}

TEST(ClosedItemsetsThreads, ARecordLongerThanTheBufferArrivesWhole) {
  const auto rows = api_test::long_rows();
  const std::string expected = api_test::orxnew_solution_of(api_test::rows_text(rows), 0, 1, 1);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(collect(api_test::dataset_of(rows), with(1, 1, threads, false)).text == expected);
  }
}

TEST(ClosedItemsetsThreads, ReturningFalseEndsTheCallAfterExactlyThat) {
  const Dataset dense = api_test::dense_dataset();
  for (int64_t k : {1, 1000, 250000}) {
    for (int64_t min_sup : {1, 60}) {
      SCOPED_TRACE(std::to_string(k) + " at " + std::to_string(min_sup));
      const int threads_before = settled_thread_count();
      int64_t visits = 0;
      const int64_t got = bicliques::closed_itemsets(
          dense, with(min_sup, 1, 8, false),
          [&](const int32_t*, size_t, int64_t) { return ++visits < k; });
      EXPECT_EQ(visits, k);
      EXPECT_EQ(got, k);
      EXPECT_EQ(settled_thread_count(), threads_before);
    }
  }
}

TEST(ClosedItemsetsThreads, AThrowingVisitorReachesTheCaller) {
  const Dataset dense = api_test::dense_dataset();
  for (int64_t min_sup : {1, 60}) {
    SCOPED_TRACE(min_sup);
    int64_t visits = 0;
    try {
      bicliques::closed_itemsets(dense, with(min_sup, 1, 8, false),
                                 [&](const int32_t*, size_t, int64_t) -> bool {
                                   if (++visits == 5000) throw std::out_of_range("enough");
                                   return true;
                                 });
      ADD_FAILURE() << "no exception";
    } catch (const bicliques::Error& e) {
      EXPECT_STREQ(e.what(), "visitor failed: enough");
      EXPECT_THROW(std::rethrow_if_nested(e), std::out_of_range);
    }
    EXPECT_EQ(visits, 5000);
  }
  const auto rows = api_test::random_rows(31, 600, 30, 16);
  EXPECT_EQ(collect(api_test::dataset_of(rows), with(3, 1, 8, false)).text,
            api_test::orxnew_solution_of(api_test::rows_text(rows), 0, 3, 1));
}

TEST(ClosedItemsetsThreads, StopFromAnotherThreadEndsTheCallSoon) {
  const Dataset dense = api_test::dense_dataset();
  const auto bound = std::chrono::milliseconds(api_test::kSanitized ? 2000 : 200);
  const std::pair<int64_t, int64_t> thresholds[] = {{1, 1}, {1, 60}, {60, 1}, {60, 40}};
  for (const auto& [min_sup, min_size] : thresholds) {
    SCOPED_TRACE(std::to_string(min_sup) + " " + std::to_string(min_size));
    const int threads_before = settled_thread_count();
    std::atomic<bool> flag{false};
    Options o = with(min_sup, min_size, 8, false);
    o.stop = [&flag] { return flag.load(); };
    std::chrono::steady_clock::time_point set_at;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      set_at = std::chrono::steady_clock::now();
      flag.store(true);
    });
    int64_t visits = 0;
    const int64_t got = bicliques::closed_itemsets(dense, o, [&](const int32_t*, size_t, int64_t) {
      visits++;
      return true;
    });
    const auto ended = std::chrono::steady_clock::now();
    setter.join();
    EXPECT_GT(ended, set_at) << "the call ended before the stop";
    EXPECT_LT(ended - set_at, bound);
    EXPECT_EQ(got, visits);
    EXPECT_EQ(settled_thread_count(), threads_before);
  }
}

// A stop while the head writes out bytes that other threads kept in their scratch files (chess at
// 100 on 16 threads keeps tens of megabytes within a fraction of a second): a thread that stops
// must leave its file to the end of the run, where the head could still read it.
TEST(ClosedItemsetsThreads, AStopWhileKeptBytesAreWrittenOutEndsCleanly) {
  if (!file_exists(kData + "/chess.dat")) GTEST_SKIP() << "no benchmark data in " << kData;
  const Dataset chess = api_test::rows_dataset(read_file(kData + "/chess.dat"));
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    Options o = with(100, 1, 16, false);
    const auto start = std::chrono::steady_clock::now();
    o.stop = [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
    int64_t visits = 0;
    int64_t got = -1;
    EXPECT_NO_THROW(got = bicliques::closed_itemsets(chess, o, [&](const int32_t*, size_t, int64_t) {
      visits++;
      return true;
    }));
    EXPECT_EQ(got, visits);
  }
}

// Memory runs out on several threads: std::bad_alloc, in a child process (see the one-thread
// suite), and the next call there works.
TEST(ClosedItemsetsThreads, MemoryRunsOutAsBadAllocAndTheNextCallWorks) {
  if (api_test::kSanitized) GTEST_SKIP() << "the sanitizers reserve the address space";
  const Dataset big = api_test::dataset_of(api_test::random_rows(5, 200000, 3000, 40));
  const auto rows = api_test::random_rows(31, 600, 30, 16);
  const Dataset good = api_test::dataset_of(rows);
  const std::string expected = api_test::orxnew_solution_of(api_test::rows_text(rows), 0, 3, 1);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    rlimit low = old;
    low.rlim_cur = 400u << 20;
    setrlimit(RLIMIT_AS, &low);
    int status = 0;
    try {
      collect(big, with(1, 1, 8, false));
      status = 2;
    } catch (const std::bad_alloc&) {
    } catch (...) {
      status = 3;
    }
    setrlimit(RLIMIT_AS, &old);
    if (status == 0 && collect(good, with(3, 1, 8, false)).text != expected) status = 4;
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no failure, 3: another exception, 4: next call wrong";
}

TEST(ClosedItemsetsThreads, RepeatedEndedAndStoppedCallsLeaveNothingBehind) {
  const Dataset dense = api_test::dense_dataset();
  auto round = [&] {
    for (int64_t min_sup : {1, 60}) {
      int64_t visits = 0;
      EXPECT_THROW(bicliques::closed_itemsets(dense, with(min_sup, 1, 8, false),
                                              [&](const int32_t*, size_t, int64_t) -> bool {
                                                if (++visits == 3000) throw std::runtime_error("x");
                                                return true;
                                              }),
                   bicliques::Error);
      visits = 0;
      EXPECT_EQ(bicliques::closed_itemsets(dense, with(min_sup, 1, 8, false),
                                           [&](const int32_t*, size_t, int64_t) {
                                             return ++visits < 2000;
                                           }),
                2000);
      Options o = with(min_sup, 1, 8, false);
      int polls = 0;
      o.stop = [&polls] { return ++polls >= 3; };
      bicliques::closed_itemsets(dense, o, [](const int32_t*, size_t, int64_t) { return true; });
    }
  };
  round();
  const size_t heap = api_test::heap_in_use();
  const int threads = settled_thread_count();
  for (int i = 0; i < (api_test::kSanitized ? 3 : 15); i++) round();
  EXPECT_LE(api_test::heap_in_use(), heap + (size_t{4} << 20));
  EXPECT_EQ(settled_thread_count(), threads);
}

// The visitor runs on a search thread here, while the calling thread holds the engine.
TEST(ClosedItemsetsThreads, ACallFromInsideAVisitorIsRefused) {
  const Dataset small = api_test::dataset_of({{1, 2}, {1, 2, 3}, {2, 3}});
  std::string message;
  int64_t visits = 0;
  bicliques::closed_itemsets(api_test::dense_dataset(), with(60, 1, 8, false),
                             [&](const int32_t*, size_t, int64_t) {
                               if (++visits == 1) {
                                 try {
                                   collect(small, with(1, 1, 1, false));
                                 } catch (const bicliques::Error& e) {
                                   message = e.what();
                                 }
                               }
                               return visits < 100;
                             });
  EXPECT_EQ(message, "closed_itemsets: called from a visitor of a running call");
}

TEST(ClosedItemsetsThreads, TwoCallsFromTwoThreadsBothComplete) {
  const auto rows_a = api_test::random_rows(11, 900, 30, 14);
  const auto rows_b = api_test::random_rows(12, 900, 30, 14);
  const Dataset a = api_test::dataset_of(rows_a), b = api_test::dataset_of(rows_b);
  const std::string want_a = collect(a, with(2, 1, 1, false)).text;
  const std::string want_b = collect(b, with(60, 2, 1, true)).text;
  ASSERT_NE(want_a, "");
  ASSERT_NE(want_b, "");
  std::string got_a, got_b;
  std::thread ta([&] { got_a = collect(a, with(2, 1, 8, false)).text; });
  std::thread tb([&] { got_b = collect(b, with(60, 2, 3, true)).text; });
  ta.join();
  tb.join();
  EXPECT_TRUE(got_a == want_a);
  EXPECT_TRUE(got_b == want_b);
}

}  // namespace
