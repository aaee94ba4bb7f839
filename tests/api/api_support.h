// Helpers of the library's suites: Datasets from rows text, the visited results as solution-file
// text, ORXnew's solution file for the same data, random rows and the threads of this process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bicliques/bicliques.hpp"

namespace api_test {

// The Dataset of a rows file's bytes, read as the miner's loader reads them: every maximal run of
// digits is a number, a line ends at '\n', numbers after the last '\n' belong to no line.
bicliques::Dataset rows_dataset(const std::string& bytes);
// The rows text of rows (numbers separated by blanks, every line ended by '\n').
std::string rows_text(const std::vector<std::vector<int32_t>>& rows);
// A Dataset of rows as they stand.
bicliques::Dataset dataset_of(const std::vector<std::vector<int32_t>>& rows);

// What a call visited, as the lines of a solution file ("n items... support\n"), and what it
// returned.
struct visited {
  std::string text;
  int64_t returned = 0;
  int64_t calls = 0;
};
visited collect(const bicliques::Dataset& data, const bicliques::Options& options);

// ORXnew's solution file for the data file at path (threads as ORXnew's default), "" with a
// test failure when it does not run as expected.
std::string orxnew_solution(const std::string& path, int data_type, int64_t min_sup,
                            int64_t min_size);
// The same for rows text, written to a scratch file first.
std::string orxnew_solution_of(const std::string& rows, int data_type, int64_t min_sup,
                               int64_t min_size);

// The threads of this process now (the entries of /proc/self/task).
int thread_count();
// thread_count once threads that just ended are gone: a joined thread can stay listed for a
// moment, so the fewest of 20 readings a millisecond apart. A thread that stays is still counted,
// and so is the thread a sanitizer's runtime starts with the first one it sees (started first).
int settled_thread_count();
// Bytes of the heap in use now.
size_t heap_in_use();

// Random rows: rows lines of at most width numbers below items (some repeated, some lines
// empty), from seed.
std::vector<std::vector<int32_t>> random_rows(uint64_t seed, int rows, int items, int width);

// Rows whose closed itemsets include some of tens of thousands of items, so that a solution's
// record is longer than an output buffer and goes out in pieces, and short ones around them.
std::vector<std::vector<int32_t>> long_rows();

// A dense Dataset whose closed itemsets take seconds to enumerate at a minimum support of 1 or
// of 60: long calls for the stop and end tests.
bicliques::Dataset dense_dataset();

// Whether the tests run under a sanitizer (they then keep to the small cases).
constexpr bool kSanitized =
#if defined(API_TESTS_SANITIZED)
    true;
#else
    false;
#endif

}  // namespace api_test
