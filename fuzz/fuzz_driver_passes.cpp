// Fuzz target: the driver's line reader and both passes of both modes on arbitrary bytes.
// Input: byte 0 the minimum support, byte 1 the minimum size (fuzz_driver.h), then the data file.
// Checks, against a plain reading of the bytes:
//   reader - every complete line's numbers in order; no line after a number above 2147483647
//            (and failed() then); room doubled from 200 just enough for the longest line; after
//            the end, a further call starts again at line 0;
//   graph (count_rows, build_row_lists with the larger threshold L and the smaller S) and
//   transactions (count_items, build_item_lists) - nids, nlines, max_line_len, max_list_len and
//            the size and entries of `counts`; lists exactly where the rules give them, each list's
//            length and entries (graph: kept neighbours in line order; transactions: ascending row
//            numbers), every list inside list_store, one after another without overlap.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "fuzz_util.h"
#include "assembly/reader.h"

namespace {

void check_reader(const char* path, const fuzz_data& d, const std::string& where) {
  line_reader reader(path);
  FUZZ_CHECK(!reader.failed(), where + "\nreader failed to open");
  size_t r = 0;
  size_t longest = d.tail.size();  // the unfinished last line is read into the room too
  while (const int_list* line = reader.read_line()) {
    FUZZ_CHECK(r < d.lines_before_too_large, where + "\nreader returned line " + std::to_string(r));
    const std::vector<long long>& want = d.lines[r];
    FUZZ_CHECK(line->count == static_cast<int>(want.size()) &&
                   std::equal(want.begin(), want.end(), line->items),
               where + "\nline " + std::to_string(r) + ": " +
                   fuzz_join(line->items, static_cast<size_t>(line->count)) + ", want " +
                   fuzz_join(want));
    FUZZ_CHECK(reader.capacity() >= want.size(), where + "\nreader room below the line's count");
    longest = std::max(longest, want.size());
    r++;
  }
  FUZZ_CHECK(r == d.lines_before_too_large,
             where + "\nreader returned " + std::to_string(r) + " lines");
  FUZZ_CHECK(reader.failed() == d.too_large,
             where + "\nreader failed() is " + std::to_string(reader.failed()));
  if (d.too_large) return;
  size_t room = 200;
  while (room < longest) room *= 2;
  FUZZ_CHECK(reader.capacity() == room, where + "\nreader room " +
                                            std::to_string(reader.capacity()) + ", want " +
                                            std::to_string(room));
  if (d.lines.empty()) return;
  const int_list* again = reader.read_line();
  FUZZ_CHECK(again && again->count == static_cast<int>(d.lines[0].size()) &&
                 std::equal(d.lines[0].begin(), d.lines[0].end(), again->items),
             where + "\nthe call after the end does not start again at line 0");
}

void check_pass1(const fuzz_driver_lists& want, const counts_table& counts,
                 const std::string& where) {
  FUZZ_CHECK(nids == want.nids && nlines == want.nlines && max_line_len == want.max_line_len,
             where + "\nnids, nlines, max_line_len " + std::to_string(nids) + " " +
                 std::to_string(nlines) + " " + std::to_string(max_line_len) + ", want " +
                 std::to_string(want.nids) + " " + std::to_string(want.nlines) + " " +
                 std::to_string(want.max_line_len));
  FUZZ_CHECK(counts.size == want.counts_size, where + "\ncounts has " +
                                                  std::to_string(counts.size) + " entries, want " +
                                                  std::to_string(want.counts_size));
}

// counts after pass 2 and every list, with its place in list_store.
void check_pass2(const fuzz_driver_lists& want, const counts_table& counts,
                 const std::string& where) {
  FUZZ_CHECK(max_list_len == want.max_list_len, where + "\nmax_list_len " +
                                                    std::to_string(max_list_len) + ", want " +
                                                    std::to_string(want.max_list_len));
  for (size_t x = 0; x < counts.size; x++) {
    long long c = x < want.counts.size() ? want.counts[x] : 0;
    FUZZ_CHECK(counts.entries[x] == c, where + "\ncounts[" + std::to_string(x) +
                                           "] = " + std::to_string(counts.entries[x]) + ", want " +
                                           std::to_string(c));
  }
  FUZZ_CHECK((lists != nullptr) == want.built && (list_store != nullptr) == want.built,
             where + "\nlists built: " + std::to_string(lists != nullptr));
  if (!want.built) return;
  const int* end_of_last = list_store;
  for (size_t id = 0; id < static_cast<size_t>(nids); id++) {
    const int* list = lists[id];
    FUZZ_CHECK(
        (list != nullptr) == want.listed[id],
        where + "\nid " + std::to_string(id) + " has a list: " + std::to_string(list != nullptr));
    if (!list) continue;
    const std::vector<int>& w = want.lists[id];
    FUZZ_CHECK(list >= end_of_last && list + 1 + w.size() <= list_store + want.store_size,
               where + "\nlist of id " + std::to_string(id) + " outside list_store or overlapping");
    FUZZ_CHECK(list[0] == static_cast<int>(w.size()) && std::equal(w.begin(), w.end(), list + 1),
               where + "\nlist of id " + std::to_string(id) + ": " +
                   fuzz_join(list + 1, static_cast<size_t>(std::max(list[0], 0))) + ", want " +
                   fuzz_join(w.data(), w.size()));
    end_of_last = list + 1 + w.size();
  }
}

void check_graph(const char* path, const fuzz_data& d, int L, int S, const std::string& where) {
  const fuzz_driver_lists want = fuzz_graph_lists(d, L, S);
  const std::string at =
      where + "\ngraph mode, L " + std::to_string(L) + ", S " + std::to_string(S);
  counts_table counts{nullptr, 0};
  bool ok = count_rows(path, counts);
  FUZZ_CHECK(ok == want.ok, at + "\ncount_rows returned " + std::to_string(ok));
  if (!ok) {
    FUZZ_CHECK(counts.entries == nullptr, at + "\ncounts kept after a failed pass");
    return;
  }
  check_pass1(want, counts, at);
  FUZZ_CHECK(build_row_lists(path, L, S, counts), at + "\nbuild_row_lists failed");
  check_pass2(want, counts, at);
  free_lists();
  free_counts(counts);
}

void check_items(const char* path, const fuzz_data& d, int nmin_sup, int nmin_size,
                 const std::string& where) {
  const fuzz_driver_lists want = fuzz_item_lists(d, nmin_sup, nmin_size);
  const std::string at = where + "\ntransaction mode, nmin_sup " + std::to_string(nmin_sup) +
                         ", nmin_size " + std::to_string(nmin_size);
  counts_table counts{nullptr, 0};
  bool ok = count_items(path, nmin_size, counts);
  FUZZ_CHECK(ok == want.ok, at + "\ncount_items returned " + std::to_string(ok));
  if (!ok) {
    FUZZ_CHECK(counts.entries == nullptr, at + "\ncounts kept after a failed pass");
    return;
  }
  check_pass1(want, counts, at);
  FUZZ_CHECK(build_item_lists(path, nmin_sup, nmin_size, counts), at + "\nbuild_item_lists failed");
  check_pass2(want, counts, at);
  free_lists();
  free_counts(counts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  const int nmin_sup = fuzz_driver_threshold(data[0]);
  const int nmin_size = fuzz_driver_threshold(data[1]);
  const uint8_t* bytes = data + 2;
  const size_t len = size - 2;
  const fuzz_data d = fuzz_read_data(bytes, len);
  // Transaction mode sizes `counts` by the largest item; numbers above the int range are fine,
  // the reader refuses them.
  if (d.largest_in_range >= 1000000) return -1;
  const std::string where =
      "nmin_sup " + std::to_string(nmin_sup) + ", nmin_size " + std::to_string(nmin_size) +
      "\ndata (" + std::to_string(len) +
      " bytes): " + fuzz_quote(std::string(reinterpret_cast<const char*>(bytes), len));
  fuzz_temp_file file("passes-data");
  file.write(bytes, len);
  check_reader(file.path(), d, where);
  check_graph(file.path(), d, std::max(nmin_sup, nmin_size), std::min(nmin_sup, nmin_size), where);
  check_items(file.path(), d, nmin_sup, nmin_size, where);
  return 0;
}
