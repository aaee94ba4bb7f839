// Helpers of the library's suites (see api_support.h).
#include "api/api_support.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../miner/splitmix.h"
#include "common/proc.h"

namespace api_test {

// Row i of the result is items[offsets[i]] up to but not including items[offsets[i + 1]], which is
// why offsets starts with a 0 and gains one entry per line. "12 3\n\n7" gives items 12 3 and
// offsets 0 2 2: the blank line is an empty row and the 7 is dropped. A character that is no digit
// only separates, so "-3" reads as 3.
bicliques::Dataset rows_dataset(const std::string& bytes) {
  bicliques::Dataset d;
  d.offsets.push_back(0);
  std::vector<int32_t> line;
  long long value = 0;
  bool digits = false;
  for (char ch : bytes) {
    if (ch >= '0' && ch <= '9') {
      // Clamping at every digit keeps the next multiplication by 10 within long long and the later
      // cast to int32_t exact: 99999999999 reads as 2147483647.
      value = std::min(value * 10 + (ch - '0'), 2147483647LL);
      digits = true;
      continue;
    }
    // The flag tells a number 0 from no number at all, so two blanks in a row add nothing.
    if (digits) line.push_back(static_cast<int32_t>(value));
    value = 0;
    digits = false;
    if (ch == '\n') {
      d.items.insert(d.items.end(), line.begin(), line.end());
      d.offsets.push_back(static_cast<int64_t>(d.items.size()));
      line.clear();
    }
  }
  return d;
}

std::string rows_text(const std::vector<std::vector<int32_t>>& rows) {
  std::string s;
  for (const auto& row : rows) {
    for (size_t k = 0; k < row.size(); k++) {
      if (k) s += ' ';
      s += std::to_string(row[k]);
    }
    s += '\n';
  }
  return s;
}

// Nothing is checked or sorted here: repeated and negative numbers go in unchanged, which the
// error tests rely on. {{1, 2}, {3}} gives offsets 0 2 3.
bicliques::Dataset dataset_of(const std::vector<std::vector<int32_t>>& rows) {
  bicliques::Dataset d;
  d.offsets.push_back(0);
  for (const auto& row : rows) {
    d.items.insert(d.items.end(), row.begin(), row.end());
    d.offsets.push_back(static_cast<int64_t>(d.items.size()));
  }
  return d;
}

visited collect(const bicliques::Dataset& data, const bicliques::Options& options) {
  visited v;
  v.returned = bicliques::closed_itemsets(
      data, options, [&v](const int32_t* items, size_t n, int64_t support) {
        v.text += std::to_string(n);
        for (size_t k = 0; k < n; k++) v.text += ' ' + std::to_string(items[k]);
        v.text += ' ' + std::to_string(support) + '\n';
        v.calls++;
        return true;
      });
  return v;
}

std::string orxnew_solution(const std::string& path, int data_type, int64_t min_sup,
                            int64_t min_size) {
  const std::string dir = make_temp_dir();
  const proc_result r =
      run_proc({ORXNEW_PATH, path, std::to_string(data_type), std::to_string(min_sup),
                std::to_string(min_size), dir + "/out.txt"},
               dir);
  EXPECT_FALSE(r.signaled) << path;
  EXPECT_EQ(r.err, "") << path;
  // The output has to be read before the directory that holds it is removed.
  std::string bytes = read_file(dir + "/out.txt");
  remove_tree(dir);
  return bytes;
}

std::string orxnew_solution_of(const std::string& rows, int data_type, int64_t min_sup,
                               int64_t min_size) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/data.txt", rows);
  std::string bytes = orxnew_solution(dir + "/data.txt", data_type, min_sup, min_size);
  remove_tree(dir);
  return bytes;
}

int thread_count() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..", which readdir lists beside the numbered entries of the threads.
    if (e->d_name[0] != '.') count++;
  }
  closedir(d);
  return count;
}

int settled_thread_count() {
  // A sanitizer's runtime starts a thread of its own with the process's first other one.
  std::thread([] {}).join();
  int fewest = thread_count();
  for (int i = 0; i < 20; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fewest = std::min(fewest, thread_count());
  }
  return fewest;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

std::vector<std::vector<int32_t>> random_rows(uint64_t seed, int rows, int items, int width) {
  rng r{seed};
  r.next();
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(rows));
  for (auto& row : out) {
    const int len = r.below(width + 1);
    for (int k = 0; k < len; k++) row.push_back(static_cast<int32_t>(r.below(items)));
    // Now and then a number twice on a line: the line is a set.
    if (!row.empty() && r.chance(10)) row.push_back(row[r.index(row.size())]);
  }
  return out;
}

// Long row r holds the items from 0 to 29999 + 4000 * r, so each one contains the long rows before
// it and the first 30000 items have support 6. The short rows lie inside the long ones too, which
// gives {1, 2} support 12.
std::vector<std::vector<int32_t>> long_rows() {
  std::vector<std::vector<int32_t>> rows;
  for (int r = 0; r < 6; r++) {
    std::vector<int32_t> row;
    for (int32_t item = 0; item < 30000 + 4000 * r; item++) row.push_back(item);
    rows.push_back(row);
    rows.push_back({1, 2, r + 3});
  }
  return rows;
}

bicliques::Dataset dense_dataset() {
  // The constant seed makes the same rows on every run, so visit counts that tests expect of this
  // data stay reachable.
  rng r{0xD15EA5Eull};
  std::vector<std::vector<int32_t>> rows(400);
  for (auto& row : rows) {
    for (int32_t item = 0; item < 90; item++) {
      if (r.chance(72)) row.push_back(item);
    }
  }
  return dataset_of(rows);
}

}  // namespace api_test
