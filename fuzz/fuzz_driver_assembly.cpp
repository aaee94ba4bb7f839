// Fuzz target: the driver's reading of the solution file and the assembly of bicliques
// (write_bicliques, with the prefix cache of partner_set) on arbitrary solution-file bytes
// against arbitrary data. Input: byte 0 the data type (0, 1 or 2), byte 1 the minimum support,
// byte 2 the minimum size (fuzz_driver.h), then the data file, a '#', and the solution file
// (no '#': the solution file is empty). The lists are built by the driver's own passes; the
// output is compared byte for byte with a plain computation of every solution from scratch:
//   - the file is read as ints the way "%d" reads them, stopping at the first token that is not
//     an int and dropping a solution that the end cuts off;
//   - a solution is skipped when it fails the thresholds (graph: also support below size), has
//     more items than the longest data line, or names an item without a list;
//   - its partner set is the rows of its first item's list, in list order and each once, that
//     are in every item's list; graph mode drops the square biclique whose X holds no item
//     smaller than Y's first member;
// and afterwards the count equals the bicliques written and every hit counter is 0 again; the
// same solutions assembled on three threads in tiny chunks give the same bytes and count.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "fuzz_driver.h"
#include "fuzz_util.h"
#include "assembly/parallel.h"
#include "assembly/reader.h"
#include "assembly/threads.h"

namespace {

// Ints as "%d" reads them: white space skipped, one sign, digits; any other token, a value
// beyond the int range or the end stops the reading for good.
struct int_scanner {
  const std::string& bytes;
  size_t pos = 0;
  bool stopped = false;

  bool next(int& value) {
    if (stopped) return false;
    while (pos < bytes.size() && (bytes[pos] == ' ' || (bytes[pos] >= '\t' && bytes[pos] <= '\r')))
      pos++;
    bool negative = pos < bytes.size() && bytes[pos] == '-';
    if (pos < bytes.size() && (bytes[pos] == '-' || bytes[pos] == '+')) pos++;
    if (pos == bytes.size() || bytes[pos] < '0' || bytes[pos] > '9') return stop();
    long long magnitude = 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
      magnitude = magnitude * 10 + (bytes[pos++] - '0');
      if (magnitude > 2147483648LL) return stop();
    }
    long long v = negative ? -magnitude : magnitude;
    if (v > INT_MAX) return stop();
    value = static_cast<int>(v);
    return true;
  }
  bool stop() {
    stopped = true;
    return false;
  }
};

// Reads one solution: its size n, its first max_items items into X, its support s. False when
// the reading stops before the support.
bool read_solution(int_scanner& in, long long max_items, int& n, std::vector<int>& X, int& s) {
  if (!in.next(n)) return false;
  X.clear();
  for (int i = 0; i < n; i++) {
    int item;
    if (!in.next(item)) return false;
    if (i < max_items) X.push_back(item);
  }
  return in.next(s);
}

// A solution of n items can be assembled when it fits the longest data line and every item has
// a list.
bool usable(const fuzz_driver_lists& L, int n, const std::vector<int>& X) {
  if (n > L.max_line_len) return false;
  for (int x : X)
    if (x < 0 || x >= L.nids || !L.built || !L.listed[static_cast<size_t>(x)]) return false;
  return true;
}

// The partner set, computed from scratch.
std::vector<int> partner(const fuzz_driver_lists& L, const std::vector<int>& X) {
  std::vector<int> Y;
  for (int r : L.lists[static_cast<size_t>(X[0])]) {
    if (std::find(Y.begin(), Y.end(), r) != Y.end()) continue;
    bool everywhere = true;
    for (size_t k = 1; k < X.size() && everywhere; k++) {
      const std::vector<int>& list = L.lists[static_cast<size_t>(X[k])];
      everywhere = std::find(list.begin(), list.end(), r) != list.end();
    }
    if (everywhere) Y.push_back(r);
  }
  return Y;
}

void put_line(std::string& out, const std::vector<int>& v) {
  out += std::to_string(v.size()) + " ";
  for (int x : v) out += std::to_string(x) + " ";
  out += "\n";
}

// The output file write_bicliques must write; *count gets the number of bicliques.
std::string expected_output(const fuzz_driver_lists& L, const std::string& solutions, bool graph,
                            int sup_bound, int size_bound, long long* count) {
  std::string out;
  *count = 0;
  int_scanner in{solutions};
  std::vector<int> X;
  int n, s;
  while (read_solution(in, L.max_line_len, n, X, s)) {
    if ((graph && s < n) || n < size_bound || s < sup_bound) continue;
    if (!usable(L, n, X)) continue;
    const std::vector<int> Y = partner(L, X);
    if (graph && Y.size() == X.size() &&
        std::none_of(X.begin(), X.end(), [&](int x) { return x < Y[0]; }))
      continue;
    put_line(out, X);
    put_line(out, Y);
    (*count)++;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return -1;
  const int data_type = data[0] % 3;
  const int nmin_sup = fuzz_driver_threshold(data[1]);
  const int nmin_size = fuzz_driver_threshold(data[2]);
  const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t cut = rest.find('#');
  const std::string data_bytes = rest.substr(0, cut);
  const std::string solutions = cut == std::string::npos ? "" : rest.substr(cut + 1);
  const fuzz_data d =
      fuzz_read_data(reinterpret_cast<const uint8_t*>(data_bytes.data()), data_bytes.size());
  if (d.largest_in_range >= 1000000) return -1;  // transaction mode sizes `counts` by it
  const bool graph = data_type != 0;
  const int sup_bound = graph ? std::max(nmin_sup, nmin_size) : nmin_sup;
  const int size_bound = graph ? std::min(nmin_sup, nmin_size) : nmin_size;
  const fuzz_driver_lists want =
      graph ? fuzz_graph_lists(d, sup_bound, size_bound) : fuzz_item_lists(d, nmin_sup, nmin_size);
  const std::string where = "data type " + std::to_string(data_type) + ", nmin_sup " +
                            std::to_string(nmin_sup) + ", nmin_size " + std::to_string(nmin_size) +
                            "\ndata: " + fuzz_quote(data_bytes) +
                            "\nsolutions: " + fuzz_quote(solutions);

  fuzz_temp_file data_file("assembly-data"), solution_file("assembly-solutions"),
      output_file("assembly-output");
  data_file.write(reinterpret_cast<const uint8_t*>(data_bytes.data()), data_bytes.size());
  solution_file.write(reinterpret_cast<const uint8_t*>(solutions.data()), solutions.size());
  counts_table counts{nullptr, 0};
  const bool built = graph ? count_rows(data_file.path(), counts) &&
                                 build_row_lists(data_file.path(), sup_bound, size_bound, counts)
                           : count_items(data_file.path(), nmin_size, counts) &&
                                 build_item_lists(data_file.path(), nmin_sup, nmin_size, counts);
  free_counts(counts);
  FUZZ_CHECK(built == want.ok, where + "\nthe passes returned " + std::to_string(built));
  if (!built) return 0;
  FUZZ_CHECK(alloc_hits(), where + "\nno hit counters");
  FUZZ_CHECK(
      write_bicliques(solution_file.path(), data_type, sup_bound, size_bound, output_file.path()),
      where + "\nwrite_bicliques failed");
  long long count;
  const std::string output = expected_output(want, solutions, graph, sup_bound, size_bound, &count);
  const std::string got = output_file.read();
  FUZZ_CHECK(got == output,
             where + "\noutput " + fuzz_quote(got) + "\nwant   " + fuzz_quote(output));
  FUZZ_CHECK(nbicliques == count, where + "\nnbicliques " + std::to_string(nbicliques) + ", want " +
                                      std::to_string(count));
  for (int r = 0; r < nlines; r++)
    FUZZ_CHECK(hits[r] == 0, where + "\nhits[" + std::to_string(r) + "] not 0");
  // The threaded assembly with chunks of a few bytes (cut inside solutions) and tiny texts
  // (written in many pieces) writes the same bytes.
  fuzz_temp_file threaded_file("assembly-threaded");
  driver_threads = 3;
  parallel_sizes = parallel_tuning{0, 1 + solutions.size() % 7, 8 + solutions.size() % 13,
                                   1 + solutions.size() % 29, 0};
  const bool threaded_ok =
      write_bicliques(solution_file.path(), data_type, sup_bound, size_bound, threaded_file.path());
  driver_threads = 1;
  parallel_sizes = parallel_defaults;
  FUZZ_CHECK(threaded_ok, where + "\nthreaded write_bicliques failed");
  const std::string threaded = threaded_file.read();
  FUZZ_CHECK(threaded == output,
             where + "\nthreaded output " + fuzz_quote(threaded) + "\nwant   " + fuzz_quote(output));
  FUZZ_CHECK(nbicliques == count, where + "\nthreaded nbicliques " + std::to_string(nbicliques));
  free_hits();
  free_lists();
  return 0;
}
