// Helpers of the library's suites (see api_helpers.h).
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "common/proc.h"
#include "readers/formats.h"

namespace api_test {

using bicliques::Dataset;
using bicliques::Options;

// The visitor copies each pointer range into vectors of its own, so the result does not depend on
// those pointers once a visit returns. Bicliques and notes keep the order in which they arrive;
// use normalized before comparing runs whose order may differ.
mined maximal(const Dataset& data, const Options& options) {
  mined m;
  m.count = bicliques::maximal_bicliques(
      data, options,
      [&m](const int32_t* x, size_t nx, const int32_t* y, size_t ny) {
        m.bicliques.push_back(biclique{{x, x + nx}, {y, y + ny}});
        return true;
      },
      [&m](const std::string& text) { m.notes.push_back(text); });
  return m;
}

// Each side is its size, then its members, with a blank after each number or name, the last one
// included. X = {1, 3} on row 0 without names gives "2 1 3 \n1 0 \n". An index outside item_names
// or row_ids throws from at().
std::string render(const Dataset& data, const std::vector<biclique>& found, char sep) {
  std::string out;
  for (const biclique& b : found) {
    out += std::to_string(b.x.size()) + " ";
    for (int32_t v : b.x) {
      if (data.item_names.empty()) {
        out += std::to_string(v);
      } else {
        const std::string& name = data.item_names.at(static_cast<size_t>(v));
        INPUT_put_name(&out, name.data(), name.size(), sep);
      }
      out += ' ';
    }
    out += "\n" + std::to_string(b.y.size()) + " ";
    for (int32_t r : b.y) {
      out += std::to_string(data.row_ids.empty() ? r : data.row_ids.at(static_cast<size_t>(r)));
      out += ' ';
    }
    out += '\n';
  }
  return out;
}

std::string bicdriver_output(const std::string& dir, const std::vector<std::string>& options,
                             const std::string& data_path, int data_type, int64_t min_support,
                             int64_t min_size, int* status) {
  std::vector<std::string> argv{BICDRIVER_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  // The separator word goes in only when option words precede it; without options the data path
  // follows the program directly.
  if (!options.empty()) argv.push_back("--");
  for (const std::string& w : {data_path, std::to_string(data_type), std::to_string(min_support),
                               std::to_string(min_size), std::string("out.txt")}) {
    argv.push_back(w);
  }
  // Emptying the file first keeps an earlier run's output in the same dir from being read as this
  // run's when the program fails before writing.
  write_file(dir + "/out.txt", "");
  const proc_result r = run_proc(argv, dir, ORXNEW_DIR);
  if (status) *status = r.status;
  return read_file(dir + "/out.txt");
}

// Each nonzero mask is one item set X, and Y is every row holding all of X. Rows {0,1} and {0}
// give X={0}, Y={0,1} and X={0,1}, Y={0}; X={1} is dropped because item 0 is also on its only row.
// The work doubles with each distinct item, and the shift needs at most 31 of them.
std::vector<biclique> brute_transactions(const std::vector<std::vector<int32_t>>& rows,
                                         int min_support, int min_size) {
  // The set drops repeats and sorts, so an item listed twice in a row counts once and each X comes
  // out ascending.
  std::set<int32_t> universe;
  for (const auto& row : rows) universe.insert(row.begin(), row.end());
  const std::vector<int32_t> items(universe.begin(), universe.end());
  auto holds = [](const std::vector<int32_t>& row, int32_t x) {
    return std::find(row.begin(), row.end(), x) != row.end();
  };
  std::vector<biclique> out;
  for (uint32_t mask = 1; mask < (1u << items.size()); mask++) {
    biclique b;
    for (size_t i = 0; i < items.size(); i++) {
      if (mask >> i & 1) b.x.push_back(items[i]);
    }
    for (size_t r = 0; r < rows.size(); r++) {
      if (std::all_of(b.x.begin(), b.x.end(), [&](int32_t x) { return holds(rows[r], x); })) {
        b.y.push_back(static_cast<int32_t>(r));
      }
    }
    // The empty test matters when min_support is 0 or less: the full item set may lie on no row,
    // and it would then pass as closed.
    if (b.y.empty() || static_cast<int>(b.y.size()) < min_support) continue;
    if (static_cast<int>(b.x.size()) < min_size) continue;
    // Closed: no other item lies on every row of Y.
    bool closed = true;
    for (int32_t x : items) {
      if (std::find(b.x.begin(), b.x.end(), x) != b.x.end()) continue;
      if (std::all_of(b.y.begin(), b.y.end(), [&](int32_t r) { return holds(rows[r], x); })) {
        closed = false;
      }
    }
    if (closed) out.push_back(b);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Mining runs at 1 1 because the thresholds belong to the larger and smaller side, not to X and Y.
// In a symmetric graph each biclique turns up twice with its sides swapped; nx > ny drops one of
// the two. The filter keeps the sorted order.
std::vector<biclique> brute_graph(const std::vector<std::vector<int32_t>>& lines, int min_support,
                                  int min_size) {
  const int L = std::max(min_support, min_size), S = std::min(min_support, min_size);
  std::vector<biclique> out;
  for (const biclique& b : brute_transactions(lines, 1, 1)) {
    const int nx = static_cast<int>(b.x.size()), ny = static_cast<int>(b.y.size());
    if (ny < L || nx < S || nx > ny) continue;
    // Equal sides need a tie-break. The edge 0-1 is found as X={0}, Y={1} and as X={1}, Y={0}, and
    // only the first stays. Without self-loops the sides share no vertex, so their least vertices
    // differ.
    if (nx == ny && b.x.front() > b.y.front()) continue;
    out.push_back(b);
  }
  return out;
}

// The sides must be sorted before the list, since the order of bicliques compares their vectors
// element by element.
std::vector<biclique> normalized(std::vector<biclique> found) {
  for (biclique& b : found) {
    std::sort(b.x.begin(), b.x.end());
    std::sort(b.y.begin(), b.y.end());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Row r occupies items[offsets[r]] up to offsets[r + 1], so there are 17 offsets: 0, 15, 30 and on
// to 240. A set X lies on exactly the rows whose numbers are not in X, which leaves out the empty
// and the whole set: 65536 - 2 = 65534.
Dataset all_subsets() {
  Dataset d;
  d.offsets.push_back(0);
  for (int r = 0; r < 16; r++) {
    for (int x = 0; x < 16; x++) {
      if (x != r) d.items.push_back(x);
    }
    d.offsets.push_back(static_cast<int64_t>(d.items.size()));
  }
  return d;
}

// The first visit releases the setter and then waits for stop, so the flag is certainly set while
// the call is still running. The data must give at least one visit, or the setter spins forever
// and join never returns.
void expect_stop_from_another_thread(const Dataset& data, Options options) {
  std::atomic<bool> stop{false}, visited{false};
  options.stop = [&] { return stop.load(); };
  std::thread setter([&] {
    while (!visited.load()) std::this_thread::yield();
    stop.store(true);
  });
  int64_t visits = 0;
  const int64_t count = bicliques::maximal_bicliques(
      data, options, [&](const int32_t*, size_t, const int32_t*, size_t) {
        visits++;
        visited.store(true);
        while (!stop.load()) std::this_thread::yield();
        // The call is polled for its stop at least every 100 ms: ending it takes that many
        // visits at most, far fewer than are left.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
      });
  setter.join();
  EXPECT_EQ(count, visits);
  // At 200 microseconds or more per visit, 100 ms covers at most 500 visits, far below the bound
  // of 32767.
  EXPECT_LT(visits, all_subsets_count / 2);
}

// An empty refused marks the first visit, so the inner call is tried once. If it returns normally,
// the text "not refused" both ends further tries and fails the comparison below. The data must
// have all_subsets_count bicliques under these options.
void expect_call_from_visitor_refused(const Dataset& data, const Options& options) {
  std::string refused;
  const int64_t all = bicliques::maximal_bicliques(
      data, options, [&](const int32_t*, size_t, const int32_t*, size_t) {
        if (!refused.empty()) return true;
        try {
          bicliques::maximal_bicliques(data, options,
                                       [](const int32_t*, size_t, const int32_t*, size_t) {
                                         return true;
                                       });
          refused = "not refused";
        } catch (const bicliques::Error& e) {
          refused = e.what();
        }
        return true;
      });
  EXPECT_EQ(refused, "maximal_bicliques: called from a visitor of a running call");
  EXPECT_EQ(all, all_subsets_count);
}

// An empty row still writes its newline, so line numbers keep matching row indices: {3,5} and {}
// give "3 5\n\n".
std::string rows_text(const std::vector<std::vector<int32_t>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); i++) text += (i ? " " : "") + std::to_string(row[i]);
    text += '\n';
  }
  return text;
}

// Gives 0 to 12 rows over 1 to 8 items, few enough for brute_transactions to try at most 255 sets.
// Rows may be empty. The far table needs an entry for each possible item index, so raising the
// item limit means extending it.
std::vector<std::vector<int32_t>> random_transactions(std::mt19937& rng, bool repeats,
                                                      bool sparse) {
  static const int32_t far[] = {0, 3, 9, 64, 1000, 65536, 1048577, 3000000};
  const int nrows = static_cast<int>(rng() % 13), nitems = 1 + static_cast<int>(rng() % 8);
  const unsigned percent = 20 + rng() % 60;
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(nrows));
  for (auto& row : rows) {
    for (int i = 0; i < nitems; i++) {
      if (rng() % 100 < percent) row.push_back(sparse ? far[i] : i);
    }
    std::shuffle(row.begin(), row.end(), rng);
    // The repeat is appended after the shuffle, so it is always the row's last entry.
    if (repeats && !row.empty() && rng() % 4 == 0) row.push_back(row[rng() % row.size()]);
  }
  return rows;
}

std::vector<std::vector<int32_t>> random_graph(std::mt19937& rng) {
  const int n = 1 + static_cast<int>(rng() % 9);
  const unsigned percent = 20 + rng() % 70;
  std::vector<std::vector<int32_t>> lines(static_cast<size_t>(n));
  for (int u = 0; u < n; u++) {
    for (int v = u + 1; v < n; v++) {
      // One draw decides each pair u < v and fills both lines, which keeps the graph symmetric and
      // free of self-loops.
      if (rng() % 100 < percent) {
        lines[u].push_back(v);
        lines[v].push_back(u);
      }
    }
  }
  for (auto& line : lines) std::sort(line.begin(), line.end());
  return lines;
}

// Ids come from the first nleft and nright entries, so small draws give many repeated edges. Some
// ids have leading zeros, such as "009".
std::string random_edges(std::mt19937& rng) {
  static const char* const lefts[] = {"0", "1", "2", "5", "009", "40", "1000", "2147483646"};
  static const char* const rights[] = {"0", "3", "04", "8", "77", "65536", "2000000000",
                                       "2147483646"};
  static const char* const seps[] = {" ", "\t", ",", " , ", "\t\t"};
  static const char* const ends[] = {"\n", "\n", "\r\n", "\r"};
  const int nleft = 1 + static_cast<int>(rng() % 8), nright = 1 + static_cast<int>(rng() % 8);
  const int nedges = static_cast<int>(rng() % 26);
  std::string text = rng() % 2 ? "% left right\n" : "";
  for (int e = 0; e < nedges; e++) {
    if (rng() % 8 == 0) text += rng() % 2 ? "# note\n" : "\n";
    text += lefts[rng() % nleft];
    text += seps[rng() % 5];
    text += rights[rng() % nright];
    if (rng() % 6 == 0) text += " 5 2021-03-04";
    text += ends[rng() % 4];
  }
  // Only one character goes: a final "\r\n" keeps its "\r".
  if (!text.empty() && rng() % 4 == 0) text.pop_back();  // no line end after the last line
  return text;
}

std::string random_names(std::mt19937& rng, char sep) {
  static const char* const pool[] = {"bread", "milk", "ice cream", "x\"y", "#h", "007", "7", "e"};
  const int npool = 1 + static_cast<int>(rng() % 8), nrows = static_cast<int>(rng() % 11);
  std::string text;
  for (int r = 0; r < nrows; r++) {
    const int ncells = static_cast<int>(rng() % 5);
    for (int c = 0; c < ncells; c++) {
      if (c) text += sep;
      // The extra separator leaves an empty cell before the name, which is still written.
      if (rng() % 10 == 0) text += sep;  // an empty cell
      const std::string name = pool[rng() % npool];
      const bool quote = name.find_first_of(std::string(" \"") + sep) != std::string::npos;
      if (!quote) {
        text += name;
        continue;
      }
      text += '"';
      // Inner quotes are doubled, so x"y is written as "x""y".
      for (char ch : name) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      text += '"';
    }
    text += rng() % 5 == 0 ? "\r\n" : "\n";
  }
  if (!text.empty() && rng() % 4 == 0) text.pop_back();
  return text;
}

}  // namespace api_test
