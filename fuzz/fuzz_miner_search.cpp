// Fuzz target: the whole miner search, in-process, on small arbitrary data files and thresholds.
// Input: byte 0 the data type, byte 1 the minimum support, byte 2 the minimum size (fuzz_miner.h),
// then the data file. The data is loaded and prepared twice, once for ORX_run_small and once for
// ORX_run_large, each writing a solution file. Checks for each search:
//   - ORX_check_after_search() finds the state clean;
//   - the file holds one line "size item... support\n" per counted solution (ORX_sc);
//   - no itemset is reported twice, and the reported set is exactly what the brute force
//     reference expects (data types 0 and 1), or, for other data types, the closed itemsets that
//     no pruned ancestor hides in the item order this run used;
// and both searches report the same sequence. The search that the thresholds choose is run once
// more shared by three threads, which must write the one-thread file byte for byte. A line is a set of numbers, also when it repeats
// one. With a minimum support of 0 or less the itemsets of support 0 are left out of every check
// but the count.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brute.h"
#include "fuzz_miner.h"
#include "fuzz_util.h"
#include "miner/orx.h"
#include "output/output.h"
#include "threads/parallel.h"
#include "search/search.h"
#include "miner/state.h"

namespace {

using brute::solution;

// What one search left behind.
struct search_run {
  std::vector<solution> sequence;  // the file's solutions in order, items sorted
  std::vector<long long> order;    // item index -> data-file number (the search order)
  std::string bytes;               // the solution file as written
};

// Reads a solution file strictly: decimal numbers without sign or leading zeros, single blanks,
// size >= 1 and exactly size items per line, every line ended by '\n'.
std::vector<solution> read_solutions(const std::string& bytes, const std::string& where) {
  std::vector<solution> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    FUZZ_CHECK(end != std::string::npos, where + "\nsolution file ends without newline");
    std::vector<long long> nums;
    size_t i = pos;
    while (i < end) {
      size_t j = i;
      while (j < end && bytes[j] >= '0' && bytes[j] <= '9') j++;
      FUZZ_CHECK(
          j > i && j - i <= 10 && (bytes[i] != '0' || j - i == 1) &&
              (j == end || (bytes[j] == ' ' && j + 1 < end)),
          where + "\nbadly formed solution line " + fuzz_quote(bytes.substr(pos, end - pos)));
      nums.push_back(std::stoll(bytes.substr(i, j - i)));
      i = j + 1;
    }
    FUZZ_CHECK(
        nums.size() >= 3 && nums[0] >= 1 && static_cast<long long>(nums.size()) == nums[0] + 2,
        where + "\nline is not size items... support: " + fuzz_quote(bytes.substr(pos, end - pos)));
    solution s;
    s.items.assign(nums.begin() + 1, nums.end() - 1);
    s.support = nums.back();
    std::sort(s.items.begin(), s.items.end());
    out.push_back(s);
    pos = end + 1;
  }
  return out;
}

std::string show(const solution& s) {
  return std::to_string(s.items.size()) + " " + fuzz_join(s.items) + " " +
         std::to_string(s.support);
}

// Loads, prepares, runs one search with a solution file, checks the state it leaves and releases
// everything. The database must hold a record.
search_run run_search(const char* data_path, const fuzz_temp_file& solution_file,
                      const fuzz_miner_args& given, bool large, const std::string& where) {
  const char* name = large ? "ORX_run_large" : "ORX_run_small";
  fuzz_miner_load(data_path, given);
  FUZZ_CHECK(ORX_db.used > 0, where + "\nno record loaded");
  ORX_prepare();
  ORX_flags |= 1;
  ORX_solution_path = solution_file.path();
  fprint_int_init(ORX_solution_path);
  if (large) {
    ORX_run_large();
  } else {
    ORX_run_small();
  }
  const char* state = ORX_check_after_search();
  FUZZ_CHECK(state == nullptr, where + "\n" + name + " left: " + (state ? state : ""));
  long long counted = 0;
  for (int s = 1; s <= ORX_maxsize; s++) counted += ORX_sc[s];
  search_run run;
  run.order.assign(ORX_perm, ORX_perm + ORX_nitems);
  ORX_end();
  ORX_release();
  run.bytes = solution_file.read();
  run.sequence = read_solutions(run.bytes, where + "\n" + name);
  FUZZ_CHECK(counted == static_cast<long long>(run.sequence.size()),
             where + "\n" + name + " counted " + std::to_string(counted) + " solutions, wrote " +
                 std::to_string(run.sequence.size()));
  // A support of 0 or less makes numbers that never occur items; the small search reports only
  // the last of them (entered without a probe), the large one each: itemsets of support 0 are
  // not closed itemsets of the data and are left out.
  if (fuzz_miner_settle(given).min_sup <= 0) {
    auto unsupported = [](const solution& s) { return s.support == 0; };
    run.sequence.erase(std::remove_if(run.sequence.begin(), run.sequence.end(), unsupported),
                       run.sequence.end());
  }
  return run;
}

// The search never extends an itemset whose size reaches its support (data types other than 0),
// so below such a closed ancestor nothing is reported. With x's items in search order (ascending
// item index), its ancestors are the closures of its last k items, k < |x|.
bool visible(const brute::database& db, const solution& s,
             const std::map<long long, int>& index_of) {
  brute::itemset in_order = s.items;
  std::sort(in_order.begin(), in_order.end(),
            [&](long long a, long long b) { return index_of.at(a) < index_of.at(b); });
  for (size_t k = 1; k < in_order.size(); k++) {
    brute::itemset last(in_order.end() - static_cast<std::ptrdiff_t>(k), in_order.end());
    std::sort(last.begin(), last.end());
    brute::itemset y = brute::closure(db, last);
    if (y.size() < in_order.size() && static_cast<long long>(y.size()) >= brute::support(db, y))
      return false;
  }
  return true;
}

// The solutions the run must report, exactly.
std::set<solution> expected(const brute::database& db, const fuzz_miner_args& t,
                            const std::vector<long long>& order) {
  std::map<long long, int> index_of;
  for (size_t i = 0; i < order.size(); i++) index_of[order[i]] = static_cast<int>(i);
  std::set<solution> want;
  for (const solution& s : brute::closed_itemsets(db)) {
    const long long size = static_cast<long long>(s.items.size());
    if (s.support < t.min_sup || size < t.min_size) continue;
    if (t.ntype == 1 && size > s.support) continue;
    if (t.ntype != 0 && t.ntype != 1 && !visible(db, s, index_of)) continue;
    want.insert(s);
  }
  return want;
}

void check_exact(const search_run& run, const brute::database& db, const fuzz_miner_args& t,
                 const std::string& where) {
  std::set<solution> want = expected(db, t, run.order);
  std::set<solution> seen;
  for (const solution& s : run.sequence) {
    FUZZ_CHECK(seen.insert(s).second, where + "\nreported twice: " + show(s));
    FUZZ_CHECK(want.count(s) == 1, where + "\nnot expected: " + show(s));
  }
  for (const solution& s : want) FUZZ_CHECK(seen.count(s) == 1, where + "\nmissing: " + show(s));
}

void check_same_sequence(const search_run& small, const search_run& large,
                         const std::string& where) {
  const size_t n = std::max(small.sequence.size(), large.sequence.size());
  for (size_t i = 0; i < n; i++) {
    std::string a = i < small.sequence.size() ? show(small.sequence[i]) : "(none)";
    std::string b = i < large.sequence.size() ? show(large.sequence[i]) : "(none)";
    FUZZ_CHECK(a == b, where + "\nsolution " + std::to_string(i) + ": small search " + a +
                           ", large search " + b);
  }
}

// The search the thresholds choose, shared by three threads: its file and its counts must be
// the one-thread run's.
void check_threaded(const char* data_path, const fuzz_temp_file& solution_file,
                    const fuzz_miner_args& given, const search_run& one_thread,
                    const std::string& where) {
  fuzz_miner_load(data_path, given);
  ORX_prepare();
  ORX_flags |= 1;
  ORX_solution_path = solution_file.path();
  fprint_int_init(ORX_solution_path);
  PAR_set_thread_count(3);
  PAR_run_search();
  PAR_set_thread_count(1);
  long long counted = 0;
  for (int s = 1; s <= ORX_maxsize; s++) counted += ORX_sc[s];
  ORX_end();
  ORX_release();
  const std::string bytes = solution_file.read();
  FUZZ_CHECK(bytes == one_thread.bytes, where + "\nthree threads wrote another file");
  FUZZ_CHECK(counted == static_cast<long long>(read_solutions(bytes, where).size()),
             where + "\nthree threads counted " + std::to_string(counted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < FUZZ_MINER_PREFIX) return -1;
  const fuzz_miner_args given = fuzz_miner_decode(data);
  const fuzz_miner_args t = fuzz_miner_settle(given);
  const uint8_t* bytes = data + FUZZ_MINER_PREFIX;
  const size_t len = size - FUZZ_MINER_PREFIX;
  const fuzz_data d = fuzz_read_data(bytes, len);
  // Small enough for the brute force: few lines, at most 14 items.
  if (d.lines.size() > 400 || !fuzz_miner_screen(d, t.min_sup, 100000, 2000)) return -1;
  const brute::database db = brute::make_database(d.lines, t.min_sup > 0 ? t.min_sup : 1);
  if (db.items.size() > 14) return -1;
  const std::string where = fuzz_miner_describe(given, bytes, len);

  fuzz_temp_file data_file("search-data");
  fuzz_temp_file solution_file("search-solutions");
  data_file.write(bytes, len);
  if (db.transactions.empty()) {
    // Nothing to search: the loading must find no record either.
    fuzz_miner_load(data_file.path(), given);
    FUZZ_CHECK(ORX_db.used == 0, where + "\nrecords loaded from a file without frequent items");
    ORX_release();
    return 0;
  }
  const search_run small = run_search(data_file.path(), solution_file, given, false, where);
  const search_run large = run_search(data_file.path(), solution_file, given, true, where);
  check_exact(small, db, t, where + "\nORX_run_small");
  check_exact(large, db, t, where + "\nORX_run_large");
  check_same_sequence(small, large, where);
  check_threaded(data_file.path(), solution_file, given, t.min_sup < 50 ? small : large, where);
  return 0;
}
