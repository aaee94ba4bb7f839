// Shared helpers of the driver's suites.
#include "driver_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "assembly/assembly.h"
#include "assembly/reader.h"
#include "miner/splitmix.h"

// Connects the driver's suites with the program-wide state of its passes and builds their test
// data. The two loaders clear the old state first, then run the counting pass, the list-building
// pass and the creation of the hit counters, each only if the step before succeeded. The list
// accessors read the result, and the generators write random data as text.
void reset_driver_state() {
  free_lists();
  free_hits();
  release_levels();
  nids = nlines = max_line_len = max_list_len = 0;
  nbicliques = 0;
}

bool load_graph(const std::string& path, int L, int S) {
  reset_driver_state();
  counts_table counts{nullptr, 0};
  bool ok = count_rows(path.c_str(), counts) && build_row_lists(path.c_str(), L, S, counts);
  // The counts serve only the two passes and are freed on failure too.
  free_counts(counts);
  return ok && alloc_hits();
}

bool load_transactions(const std::string& path, int nmin_sup, int nmin_size) {
  reset_driver_state();
  counts_table counts{nullptr, 0};
  bool ok = count_items(path.c_str(), nmin_size, counts) &&
            build_item_lists(path.c_str(), nmin_sup, nmin_size, counts);
  free_counts(counts);
  return ok && alloc_hits();
}

// The order matters: list_slot is asked only for an id in range, and lists is indexed only with a
// slot that is not negative.
bool has_list(int id) { return lists && id >= 0 && id < nids && list_slot(id) >= 0 && lists[list_slot(id)]; }

std::vector<int> list_of(int id) {
  if (!has_list(id)) return {};
  const int* list = lists[list_slot(id)];
  // list[0] holds the length and the entries follow it: {2, 5, 7} gives 5 and 7.
  return std::vector<int>(list + 1, list + 1 + list[0]);
}

void write_script(const std::string& dir, const std::string& name, const std::string& body) {
  std::string p = dir + "/" + name;
  write_file(p, "#!/bin/sh\n" + body);
  chmod(p.c_str(), 0755);
}

std::string transactions(rng& g, int rows, int width, int span) {
  std::string text;
  for (int r = 0; r < rows; r++) {
    std::vector<bool> seen(static_cast<size_t>(span), false);
    const int len = g.between(0, width);
    for (int i = 0; i < len; i++) {
      const int x = g.below(span);
      // A repeated draw is skipped, not redrawn, so a line may hold fewer than len items.
      if (seen[x]) continue;
      seen[x] = true;
      text += std::to_string(x) + " ";
    }
    text += "\n";
  }
  return text;
}

std::string bipartite_graph(rng& g, int left, int width, int right) {
  std::vector<std::vector<int>> adj(static_cast<size_t>(left + right));
  for (int v = 0; v < left; v++) {
    std::vector<bool> seen(static_cast<size_t>(right), false);
    const int len = g.between(1, width);
    for (int i = 0; i < len; i++) {
      const int w = g.below(right);
      if (seen[w]) continue;
      seen[w] = true;
      // Line number is vertex number, so each edge goes on both lines: with left 3, w 1 is vertex
      // 4. A right vertex never drawn keeps a blank line, which holds the numbering.
      adj[v].push_back(left + w);
      adj[left + w].push_back(v);
    }
  }
  std::string text;
  for (auto& line : adj) {
    std::sort(line.begin(), line.end());
    for (int u : line) text += std::to_string(u) + " ";
    text += "\n";
  }
  return text;
}
