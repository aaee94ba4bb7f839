// The driver's lists as the fuzz targets expect them (see fuzz_driver.h).
#include "fuzz_driver.h"

#include <algorithm>
#include <climits>

int fuzz_driver_threshold(uint8_t byte) {
  int v = fuzz_threshold(byte, 1, 12);
  return v < 1 ? 1 : v;
}

// In graph mode ids are line numbers. A row gets a list only if it has at least L numbers both
// before and after dropping neighbours whose own rows are shorter than S. With L 3, S 2 and rows
// {1 2 3}, {0}, {0 1}, {0 1}, row 0 loses neighbour 1, keeps two and so gets no list.
fuzz_driver_lists fuzz_graph_lists(const fuzz_data& d, int L, int S) {
  fuzz_driver_lists out;
  if (d.too_large) {
    out.ok = false;
    return out;
  }
  out.nids = out.nlines = static_cast<long long>(d.lines.size());
  // counts doubles from 5000 whenever a row reaches its size.
  out.counts_size = 5000;
  while (out.counts_size < d.lines.size()) out.counts_size *= 2;
  size_t k = 0, sum = 0;
  for (const auto& line : d.lines) {
    long long c = static_cast<long long>(line.size());
    out.counts.push_back(c);
    out.max_line_len = std::max(out.max_line_len, c);
    if (c < L) continue;
    k++;
    sum += line.size();
    out.max_list_len = std::max(out.max_list_len, c);
  }
  out.listed.assign(d.lines.size(), false);
  out.lists.assign(d.lines.size(), {});
  // This early return leaves built false, but counts, max_list_len and the empty per-id vectors
  // are already set.
  if (k < static_cast<size_t>(S)) return out;
  out.built = true;
  // One int per row for its length, plus the unfiltered lengths, so dropped neighbours leave part
  // of this room unused.
  out.store_size = d.lines.size() + sum;
  for (size_t r = 0; r < d.lines.size(); r++) {
    if (static_cast<long long>(d.lines[r].size()) < L) continue;
    std::vector<int> kept;
    // The bound test must come first, because a neighbour may name a line past the end of counts.
    for (long long e : d.lines[r])
      if (e < out.nids && out.counts[static_cast<size_t>(e)] >= S)
        kept.push_back(static_cast<int>(e));
    if (static_cast<long long>(kept.size()) < L) continue;
    out.listed[r] = true;
    out.lists[r] = kept;
  }
  return out;
}

// Pass 1 of transaction mode: frequencies over the lines of at least nmin_size numbers, and the
// size `counts` grows to (max(2 x size, x + 1) for an item x beyond it).
static void count_items(const fuzz_data& d, int nmin_size, fuzz_driver_lists& out) {
  out.counts_size = 5000;
  std::vector<long long> freq;
  long long largest = 0;
  for (const auto& line : d.lines) {
    long long c = static_cast<long long>(line.size());
    out.max_line_len = std::max(out.max_line_len, c);
    if (c < nmin_size) continue;
    for (long long x : line) {
      largest = std::max(largest, x);
      size_t need = static_cast<size_t>(x) + 1;
      // From 5000 entries, item 5000 gives 10000, while item 20000 gives 20001.
      if (need > out.counts_size) out.counts_size = std::max(need, 2 * out.counts_size);
      if (freq.size() < need) freq.resize(need, 0);
      freq[static_cast<size_t>(x)]++;
    }
  }
  // When no line is long enough, largest stays 0 and nids is 1, with a single zero count.
  out.nids = largest + 1;
  out.nlines = static_cast<long long>(d.lines.size());
  freq.resize(static_cast<size_t>(out.nids), 0);
  out.counts = freq;
}

fuzz_driver_lists fuzz_item_lists(const fuzz_data& d, int nmin_sup, int nmin_size) {
  fuzz_driver_lists out;
  if (d.too_large) {
    out.ok = false;
    return out;
  }
  count_items(d, nmin_size, out);
  size_t k = 0, sum = 0;
  // Taken by reference: infrequent counts are zeroed in place, and listed is later derived from
  // the nonzero ones.
  for (long long& c : out.counts) {
    if (c < nmin_sup) {
      c = 0;
      continue;
    }
    k++;
    sum += static_cast<size_t>(c);
    out.max_list_len = std::max(out.max_list_len, c);
  }
  const size_t ids = static_cast<size_t>(out.nids);
  out.listed.assign(ids, false);
  out.lists.assign(ids, {});
  if (k < static_cast<size_t>(nmin_size)) return out;
  out.built = true;
  out.store_size = ids + sum;
  for (size_t x = 0; x < ids; x++) out.listed[x] = out.counts[x] != 0;
  for (size_t r = 0; r < d.lines.size(); r++) {
    // The same length filter as in count_items keeps each list's length equal to its count; a
    // number repeated on a line adds the row again.
    if (static_cast<long long>(d.lines[r].size()) < nmin_size) continue;
    for (long long x : d.lines[r])
      if (out.listed[static_cast<size_t>(x)])
        out.lists[static_cast<size_t>(x)].push_back(static_cast<int>(r));
  }
  return out;
}
