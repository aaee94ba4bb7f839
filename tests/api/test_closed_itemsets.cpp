// bicliques::closed_itemsets on one thread, in process, against the real ORXnew and the
// brute-force reference:
//   - the benchmark files and random rows: the visited results, as solution-file text, are
//     ORXnew's solution file byte for byte (data types 0 and 1), and the set the reference gives;
//   - failures reach the caller as Error (with the programs' text) or std::bad_alloc, and the
//     next call works; a visitor or stop that throws; a visitor that ends the call; a stop from
//     another thread; calls from two threads at once; failing and stopped calls in a loop leave
//     no memory or thread behind.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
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
// ORXnew's solution file for the rows {1 2, 1 2 3, 2 3} at 1 1, the check that a call works.
const char* const kGoodText = "1 2 3\n2 1 2 2\n2 3 2 2\n3 3 2 1 1\n";

// One run of a benchmark file at one pair of thresholds; the test below takes each for both data
// types.
struct file_case {
  const char* file;
  int64_t min_sup;
  int64_t min_size;
  bool small;  // also run under the sanitizers
};
// Three files come twice, the second time at a lower support, which can only admit more itemsets
// and is left out under the sanitizers. For mushroom.dat and T10I4D100K.dat the two supports also
// lie on either side of 50, where the search changes.
const file_case kFiles[] = {
    {"chess.dat", 2000, 1, true},     {"chess.dat", 1300, 1, false},
    {"mushroom.dat", 400, 1, true},   {"mushroom.dat", 20, 1, false},
    {"T10I4D100K.dat", 200, 1, true}, {"T10I4D100K.dat", 10, 1, false},
    {"unicode.rows", 1, 1, true},     {"ucforum.rows", 1, 1, true},
    {"movielens.rows", 1, 1, false},
};

// Values pass through unchecked, so the error tests can build refused options such as threads -1
// with it. The stop function is left as Options sets it; tests that need one assign it afterwards.
Options with(int64_t min_sup, int64_t min_size, int threads, bool graph) {
  Options o;
  o.min_support = min_sup;
  o.min_size = min_size;
  o.threads = threads;
  o.graph = graph;
  return o;
}

TEST(ClosedItemsetsFiles, OneThreadMatchesOrxnewByteForByte) {
  if (!file_exists(kData + "/chess.dat")) GTEST_SKIP() << "no benchmark data in " << kData;
  for (const file_case& c : kFiles) {
    if (api_test::kSanitized && !c.small) continue;
    const std::string path = kData + "/" + c.file;
    // The library gets the bytes parsed in this process while ORXnew opens the same path itself,
    // so both sides start from one file. The Dataset is built once and serves both data types.
    const Dataset data = api_test::rows_dataset(read_file(path));
    for (int type = 0; type <= 1; type++) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.min_sup) + " type " +
                   std::to_string(type));
      const std::string expected = api_test::orxnew_solution(path, type, c.min_sup, c.min_size);
      const api_test::visited got = collect(data, with(c.min_sup, c.min_size, 1, type == 1));
      // Comparing inside EXPECT_TRUE keeps a failure from printing two whole solution files; the
      // two sizes are reported instead.
      EXPECT_TRUE(got.text == expected) << got.text.size() << " bytes, ORXnew " << expected.size();
      EXPECT_EQ(got.returned, got.calls);
    }
  }
}

// The reference's solutions of rows for settled thresholds, as a set.
std::set<brute::solution> reference(const std::string& rows_text, int type, int min_sup,
                                    int min_size) {
  const brute::database db = brute::make_database(brute::parse_lines(rows_text), 1);
  // The thresholds must be settled first, because the database that is searched is built with
  // t.min_sup and not with the caller's min_sup.
  const brute::thresholds t = brute::settle(type, min_sup, min_size);
  const brute::database mined = brute::make_database(brute::parse_lines(rows_text), t.min_sup);
  (void)db;
  return brute::expected(mined, t).must;
}

// The visited text's solutions as a set.
std::set<brute::solution> solutions_of(const std::string& text) {
  std::set<brute::solution> out;
  for (const auto& line : brute::parse_lines(text)) {
    brute::solution s;
    // The first number of a line is its item count and the last its support: "2 1 2 2" becomes
    // items {1, 2} with support 2. A line therefore needs at least two numbers.
    s.items.assign(line.begin() + 1, line.end() - 1);
    // With items sorted and solutions kept in a set, neither the order within a line nor the order
    // of lines matters here; the comparison with ORXnew's text is the one that checks order.
    std::sort(s.items.begin(), s.items.end());
    s.support = line.back();
    out.insert(s);
  }
  return out;
}

TEST(ClosedItemsetsRandom, OneThreadMatchesOrxnewAndReference) {
  for (int index = 0; index < 120; index++) {
    // Each index has its own seed, and the trace below prints it with the rows, so a failing case
    // can be rebuilt alone.
    const uint64_t seed = 0xC105EDull * 1000 + static_cast<uint64_t>(index);
    // The remainders vary the shape from 3 to 25 rows, 4 to 16 items and widths 2 to 8. Index 5
    // gives 8 rows over 9 items at width 7, with min_sup 2 and min_size 2.
    const auto rows = api_test::random_rows(seed, 3 + index % 23, 4 + index % 13, 2 + index % 7);
    const std::string text = api_test::rows_text(rows);
    const Dataset data = api_test::dataset_of(rows);
    const int min_sup = 1 + index % 4;
    // Dividing by 4 first moves min_size on only after min_sup has gone through 1 to 4, so 12
    // indexes in a row cover all 12 pairs.
    const int min_size = 1 + (index / 4) % 3;
    for (int type = 0; type <= 1; type++) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " type " + std::to_string(type) + " " +
                   std::to_string(min_sup) + " " + std::to_string(min_size) + "\n" + text);
      const api_test::visited got = collect(data, with(min_sup, min_size, 1, type == 1));
      EXPECT_EQ(got.text, api_test::orxnew_solution_of(text, type, min_sup, min_size));
      // The reference is computed apart from ORXnew, so a mistake that the library and ORXnew have
      // in common would still show here.
      EXPECT_EQ(solutions_of(got.text), reference(text, type, min_sup, min_size));
    }
  }
}

// The large search (minimum support from 50 on) and the small one on the same rows.
TEST(ClosedItemsetsRandom, BothSearchesMatchOrxnew) {
  const auto rows = api_test::random_rows(77, 600, 40, 12);
  const std::string text = api_test::rows_text(rows);
  const Dataset data = api_test::dataset_of(rows);
  // 49 and 50 are the last support of the small search and the first of the large one; 2 and 80
  // lie well inside each.
  for (int min_sup : {2, 49, 50, 80}) {
    SCOPED_TRACE(min_sup);
    EXPECT_EQ(collect(data, with(min_sup, 1, 1, false)).text,
              api_test::orxnew_solution_of(text, 0, min_sup, 1));
  }
}

TEST(ClosedItemsetsRandom, ARecordLongerThanTheBufferArrivesWhole) {
  const auto rows = api_test::long_rows();
  const std::string expected = api_test::orxnew_solution_of(api_test::rows_text(rows), 0, 1, 1);
  // The record of 30000 items takes about 169000 bytes, 138890 digits and a blank for each item,
  // so more than 200000 means that several long records are there. It also stops the test when
  // ORXnew gave no output.
  ASSERT_GT(expected.size(), 200000u);
  EXPECT_TRUE(collect(api_test::dataset_of(rows), with(1, 1, 1, false)).text == expected);
}

// The message is compared as a whole, so a change of wording in the library fails the case.
struct failure_case {
  const char* name;
  Dataset data;
  Options options;
  const char* message;
};

// Lets a test write its rows as nested braces, as in rows({{1, 2}, {3}}).
Dataset rows(std::vector<std::vector<int32_t>> r) { return api_test::dataset_of(r); }

TEST(ClosedItemsetsErrors, ErrorsCarryTheProgramsTextAndTheNextCallWorks) {
  const Dataset good = rows({{1, 2}, {1, 2, 3}, {2, 3}});
  // The good data has 7 items and offsets 0 2 5 7. Each copy breaks one rule: the first starts at
  // 1, the second reads 0 3 2 7, the third ends at 6 and leaves the last item outside every row.
  Dataset bad_start = good;
  bad_start.offsets[0] = 1;
  Dataset decreasing = good;
  decreasing.offsets[1] = 3;
  decreasing.offsets[2] = 2;
  Dataset short_end = good;
  short_end.offsets.back() = 6;
  // Each case departs from an accepted call in one respect, so its message can have only that
  // cause. A minimum size of 0 is reported with the text about support, and an item of INT_MAX is
  // refused just as a negative one is.
  const failure_case cases[] = {
      {"support 0", good, with(0, 1, 1, false),
       "Please specify a native number for the minimum support threshold"},
      {"size 0", good, with(1, 0, 1, false),
       "Please specify a native number for the minimum support threshold"},
      {"support negative, graph", good, with(-5, 1, 1, true),
       "Please specify a native number for the minimum support threshold"},
      {"threads -1", good, with(1, 1, -1, false),
       "ORX_init:ORX_THREADS is not a positive number -1"},
      {"negative item", rows({{1, 2}, {-3}}), with(1, 1, 1, false),
       "TRSACT_file_count:number out of range (dataset)"},
      {"largest int", rows({{INT_MAX}}), with(1, 1, 1, false),
       "TRSACT_file_count:number out of range (dataset)"},
      {"offsets start at 1", bad_start, with(1, 1, 1, false),
       "Dataset: offsets must start at 0, never decrease and end at the number of items"},
      {"offsets decrease", decreasing, with(1, 1, 1, false),
       "Dataset: offsets must start at 0, never decrease and end at the number of items"},
      {"offsets end beyond the items", short_end, with(1, 1, 1, false),
       "Dataset: offsets must start at 0, never decrease and end at the number of items"},
  };
  const std::string expected = kGoodText;
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t visits = 0;
    try {
      bicliques::closed_itemsets(c.data, c.options, [&](const int32_t*, size_t, int64_t) {
        visits++;
        return true;
      });
      ADD_FAILURE() << "no error";
    } catch (const bicliques::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Bad input has to be refused before the first result is delivered, even where an earlier row,
    // such as {1, 2} before {-3}, is fine.
    EXPECT_EQ(visits, 0);
    // Runs after every single failure, so state left behind by one of them shows up under that
    // case's name.
    EXPECT_EQ(collect(good, with(1, 1, 1, false)).text, expected);
  }
}

TEST(ClosedItemsetsErrors, AnEmptyVisitorIsRefused) {
  try {
    // Data and options are valid here, so only the missing visitor can cause the error.
    bicliques::closed_itemsets(rows({{1}}), with(1, 1, 1, false), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const bicliques::Error& e) {
    EXPECT_STREQ(e.what(), "closed_itemsets: no visitor");
  }
}

TEST(ClosedItemsetsErrors, EmptyAndItemlessDataVisitNothing) {
  // Four ways to have no result: a default Dataset, no rows (the lone offset 0), two empty rows
  // (offsets 0 0 0), and two items whose support of 1 is below the minimum of 2. None of them is
  // an error.
  const Dataset cases[] = {Dataset{}, rows({}), rows({{}, {}}), rows({{5}, {6}})};
  for (const Dataset& d : cases) {
    const api_test::visited got = collect(d, with(2, 1, 1, false));
    EXPECT_EQ(got.returned, 0);
    EXPECT_EQ(got.text, "");
  }
}

TEST(ClosedItemsetsErrors, LargeThresholdsCountAsTheLargestInt) {
  // The low 32 bits of 2^40 are all zero, so plain truncation would turn the threshold into 0,
  // which is refused. Here {1, 2} has support 2 and size 2: the first call rules it out by support
  // alone, the second by size alone.
  const Dataset d = rows({{1, 2}, {1, 2}});
  EXPECT_EQ(collect(d, with(int64_t{1} << 40, 1, 1, false)).returned, 0);
  EXPECT_EQ(collect(d, with(2, int64_t{1} << 40, 1, false)).returned, 0);
}

// Memory: the call fails with std::bad_alloc under an address-space limit, in a child process
// (the limit would hold back the test process), and the next call in that process works.
TEST(ClosedItemsetsErrors, MemoryRunsOutAsBadAllocAndTheNextCallWorks) {
  if (api_test::kSanitized) GTEST_SKIP() << "the sanitizers reserve the address space";
  // Both Datasets are built before the fork, so the child already holds them when the limit comes
  // down and the allocation that fails is one made during the call.
  const Dataset big = api_test::dataset_of(api_test::random_rows(5, 200000, 3000, 40));
  const Dataset good = rows({{1, 2}, {1, 2, 3}, {2, 3}});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    rlimit low = old;
    // 160 MiB. Only the soft limit is lowered; the hard one stays, so the child may raise it again
    // below.
    low.rlim_cur = 160u << 20;
    setrlimit(RLIMIT_AS, &low);
    int status = 0;
    try {
      collect(big, with(1, 1, 1, false));
      // Reached only if the call returned normally. The std::bad_alloc handler is empty because
      // status 0 already stands for the expected outcome.
      status = 2;
    } catch (const std::bad_alloc&) {
    } catch (...) {
      status = 3;
    }
    // The old limit must be back before the second call, or that call could fail for lack of
    // memory and not because of what the first left behind.
    setrlimit(RLIMIT_AS, &old);
    if (status == 0 && collect(good, with(1, 1, 1, false)).text != kGoodText) {
      status = 4;
    }
    // The child must not return into the test runner, and _exit also skips the exit handlers and
    // buffered output copied from the parent. Its result travels as the exit status, as a failure
    // recorded in the child would never reach the parent.
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // An exit status has meaning only after a normal exit, so a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no failure, 3: another exception, 4: next call wrong";
}

TEST(ClosedItemsetsVisitor, ReturningFalseEndsTheCallAfterExactlyThat) {
  const Dataset dense = api_test::dense_dataset();
  // The counts run from an end at the very first result to one deep in the enumeration. The data
  // must have at least 250000 results at both supports, or visits would stay below k.
  for (int64_t k : {1, 2, 1000, 250000}) {
    for (int64_t min_sup : {1, 60}) {
      SCOPED_TRACE(std::to_string(k) + " at " + std::to_string(min_sup));
      int64_t visits = 0;
      const int64_t got = bicliques::closed_itemsets(
          dense, with(min_sup, 1, 1, false),
          [&](const int32_t*, size_t, int64_t) { return ++visits < k; });
      // The result for which the visitor returns false counts too: at k = 1 the first visit
      // returns 1 < 1, and both numbers are 1.
      EXPECT_EQ(visits, k);
      EXPECT_EQ(got, k);
    }
  }
}

// The visited results up to k equal the start of the whole run's.
TEST(ClosedItemsetsVisitor, TheResultsBeforeTheEndAreTheRunsFirst) {
  // Seven itemsets are closed here: the single items, the three pairs and {1, 2, 3}. Each k up to
  // 4 therefore ends the run before its natural end.
  const Dataset data = rows({{1, 2, 3}, {1, 2}, {2, 3}, {1, 3}, {3}});
  const std::string all = collect(data, with(1, 1, 1, false)).text;
  for (int k = 1; k <= 4; k++) {
    std::string text;
    int seen = 0;
    bicliques::closed_itemsets(data, with(1, 1, 1, false),
                               [&](const int32_t* items, size_t n, int64_t support) {
                                 text += std::to_string(n);
                                 for (size_t i = 0; i < n; i++) text += ' ' + std::to_string(items[i]);
                                 text += ' ' + std::to_string(support) + '\n';
                                 return ++seen < k;
                               });
    // An empty text would pass as a prefix, so the check of seen below is needed as well.
    EXPECT_EQ(text, all.substr(0, text.size()));
    EXPECT_EQ(seen, k);
  }
}

TEST(ClosedItemsetsVisitor, AThrowingVisitorOrStopReachesTheCaller) {
  const Dataset dense = api_test::dense_dataset();
  const Dataset good = rows({{1, 2}, {1, 2, 3}, {2, 3}});
  for (int64_t min_sup : {1, 60}) {
    SCOPED_TRACE(min_sup);
    // A visitor's own exception, nested in an Error.
    int64_t visits = 0;
    try {
      bicliques::closed_itemsets(dense, with(min_sup, 1, 1, false),
                                 [&](const int32_t*, size_t, int64_t) -> bool {
                                   // Throwing at visit 5000 puts the failure in the middle of the
                                   // enumeration, after many results have been delivered.
                                   if (++visits == 5000) throw std::out_of_range("enough");
                                   return true;
                                 });
      ADD_FAILURE() << "no exception";
    } catch (const bicliques::Error& e) {
      EXPECT_STREQ(e.what(), "visitor failed: enough");
      // The message carries only the text of the inner exception; rethrowing the nested one shows
      // that its type survives as well.
      EXPECT_THROW(std::rethrow_if_nested(e), std::out_of_range);
    }
    // No result may be delivered once the visitor has thrown.
    EXPECT_EQ(visits, 5000);
    // bicliques::Error and std::bad_alloc pass as they are.
    EXPECT_THROW(bicliques::closed_itemsets(dense, with(min_sup, 1, 1, false),
                                            [](const int32_t*, size_t, int64_t) -> bool {
                                              throw std::bad_alloc();
                                            }),
                 std::bad_alloc);
    Options o = with(min_sup, 1, 1, false);
    int polls = 0;
    o.stop = [&polls]() -> bool {
      // The first two polls answer false, so the exception comes from a call already under way. It
      // is a bicliques::Error and is expected back with its own text, without the "visitor failed"
      // prefix.
      if (++polls == 3) throw bicliques::Error("from stop");
      return false;
    };
    try {
      bicliques::closed_itemsets(dense, o, [](const int32_t*, size_t, int64_t) { return true; });
      ADD_FAILURE() << "no exception";
    } catch (const bicliques::Error& e) {
      EXPECT_STREQ(e.what(), "from stop");
    }
    EXPECT_EQ(collect(good, with(1, 1, 1, false)).text, kGoodText);
  }
}

TEST(ClosedItemsetsVisitor, ACallFromInsideAVisitorIsRefused) {
  const Dataset good = rows({{1, 2}, {1, 2, 3}, {2, 3}});
  // Stays empty if the inner call is accepted, which the comparison at the end would then report.
  std::string message;
  bicliques::closed_itemsets(good, with(1, 1, 1, false), [&](const int32_t*, size_t, int64_t) {
    try {
      collect(good, with(1, 1, 1, false));
    } catch (const bicliques::Error& e) {
      message = e.what();
    }
    return true;
  });
  EXPECT_EQ(message, "closed_itemsets: called from a visitor of a running call");
}

// A stop set from another thread ends a long call soon, at either search, whether or not results
// reach the visitor meanwhile; no thread of the call is left.
TEST(ClosedItemsetsStop, StopFromAnotherThreadEndsTheCallSoon) {
  const Dataset dense = api_test::dense_dataset();
  const auto bound = std::chrono::milliseconds(api_test::kSanitized ? 2000 : 200);
  // At a minimum size of 60 (small search) or 40 (large) nothing reaches the visitor for seconds.
  const std::pair<int64_t, int64_t> thresholds[] = {{1, 1}, {1, 60}, {60, 1}, {60, 40}};
  for (const auto& [min_sup, min_size] : thresholds) {
    {
      SCOPED_TRACE(std::to_string(min_sup) + " " + std::to_string(min_size));
      // Read before the setter starts, so that the reading at the end, after the join, compares
      // like with like.
      const int threads_before = api_test::settled_thread_count();
      std::atomic<bool> flag{false};
      Options o = with(min_sup, min_size, 1, false);
      o.stop = [&flag] { return flag.load(); };
      std::chrono::steady_clock::time_point set_at;
      // The wait of 300 ms lets the search get going before the stop. set_at is written before the
      // flag is stored and read only after the join, so the two threads never touch it at once.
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
      // Taken before the join, so waiting for the setter does not count towards the bound.
      const auto ended = std::chrono::steady_clock::now();
      setter.join();
      // If the enumeration finished by itself in under 300 ms, set_at would be the later time and
      // the stop would have tested nothing.
      EXPECT_GT(ended, set_at) << "the call ended before the stop";
      EXPECT_LT(ended - set_at, bound);
      // A stopped call still returns the number of results it delivered.
      EXPECT_EQ(got, visits);
      EXPECT_EQ(api_test::settled_thread_count(), threads_before);
    }
  }
}

TEST(ClosedItemsetsStop, AStopTrueFromTheStartVisitsNothing) {
  Options o = with(1, 1, 1, false);
  // The stop has to be asked before the first result goes out; a first poll after some results
  // would leave visits above 0.
  o.stop = [] { return true; };
  int64_t visits = 0;
  EXPECT_EQ(bicliques::closed_itemsets(api_test::dense_dataset(), o,
                                       [&](const int32_t*, size_t, int64_t) {
                                         visits++;
                                         return true;
                                       }),
            0);
  EXPECT_EQ(visits, 0);
}

TEST(ClosedItemsetsCalls, TwoCallsFromTwoThreadsBothComplete) {
  const auto rows_a = api_test::random_rows(11, 300, 30, 10);
  const auto rows_b = api_test::random_rows(12, 300, 30, 10);
  const Dataset a = api_test::dataset_of(rows_a), b = api_test::dataset_of(rows_b);
  // The expected texts come from calls made one after the other. The two calls differ in rows,
  // thresholds and data type, so state mixed up between them would change a text.
  const std::string want_a = collect(a, with(2, 1, 1, false)).text;
  const std::string want_b = collect(b, with(3, 2, 1, true)).text;
  // Two empty texts would compare equal and prove nothing, so both runs must have results.
  ASSERT_NE(want_a, "");
  ASSERT_NE(want_b, "");
  std::string got_a, got_b;
  std::thread ta([&] { got_a = collect(a, with(2, 1, 1, false)).text; });
  std::thread tb([&] { got_b = collect(b, with(3, 2, 1, true)).text; });
  // Each string is written by one thread and read only after both joins.
  ta.join();
  tb.join();
  EXPECT_EQ(got_a, want_a);
  EXPECT_EQ(got_b, want_b);
}

// Failing, ended and stopped calls, many times: neither the heap nor the threads grow.
TEST(ClosedItemsetsCalls, RepeatedFailingAndStoppedCallsLeaveNothingBehind) {
  const Dataset dense = api_test::dense_dataset();
  // One round ends a call in each way at both searches: by an exception at visit 3000, by a
  // visitor's false at visit 2000 and by a stop at the second poll. Data that is refused for its
  // negative item follows.
  auto round = [&] {
    for (int64_t min_sup : {1, 60}) {
      int64_t visits = 0;
      EXPECT_THROW(bicliques::closed_itemsets(dense, with(min_sup, 1, 1, false),
                                              [&](const int32_t*, size_t, int64_t) -> bool {
                                                if (++visits == 3000) throw std::runtime_error("x");
                                                return true;
                                              }),
                   bicliques::Error);
      visits = 0;
      EXPECT_EQ(bicliques::closed_itemsets(dense, with(min_sup, 1, 1, false),
                                           [&](const int32_t*, size_t, int64_t) {
                                             // Visit 1999 still returns true and visit 2000
                                             // returns false, hence the expected 2000.
                                             return ++visits < 2000;
                                           }),
                2000);
      Options o = with(min_sup, 1, 1, false);
      int polls = 0;
      o.stop = [&polls] { return ++polls >= 2; };
      bicliques::closed_itemsets(dense, o, [](const int32_t*, size_t, int64_t) { return true; });
    }
    EXPECT_THROW(collect(api_test::dataset_of({{1}, {-1}}), with(1, 1, 1, false)),
                 bicliques::Error);
  };
  // A first round goes before the readings, so memory that is allocated once and then kept does
  // not count as growth.
  round();
  const size_t heap = api_test::heap_in_use();
  const int threads = api_test::settled_thread_count();
  for (int i = 0; i < (api_test::kSanitized ? 5 : 25); i++) round();
  // The allowance of 1 MiB covers all rounds together: over 25 of them, a steady loss of more than
  // about 42000 bytes a round fails.
  EXPECT_LE(api_test::heap_in_use(), heap + (size_t{1} << 20));
  // Threads get no allowance, as a single one left behind by any round would raise the count.
  EXPECT_EQ(api_test::settled_thread_count(), threads);
}

}  // namespace
