// The driver's passes as the fuzz targets expect them: thresholds from input bytes, and the lists
// that the two passes of each mode must build, computed plainly from the data's lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_util.h"

// A threshold byte as the driver's minimum: 1 to 12 mostly, sometimes 49 to 51, 100, 1000 or
// near 2147483647 (the driver refuses values below 1 before reading anything).
int fuzz_driver_threshold(uint8_t byte);

// What pass 1 and pass 2 of one mode leave, for the larger threshold L and the smaller S (graph)
// or nmin_sup and nmin_size (transactions).
struct fuzz_driver_lists {
  bool ok = true;  // false: the data holds a number above 2147483647
  long long nids = 0, nlines = 0, max_line_len = 0, max_list_len = 0;
  std::vector<long long> counts;        // the first nids entries of `counts` after pass 2
  size_t counts_size = 0;               // entries of `counts` after pass 1
  bool built = false;                   // lists and list_store exist
  std::vector<bool> listed;             // per id: it has a list
  std::vector<std::vector<int>> lists;  // per id: the list's entries
  size_t store_size = 0;                // ints of list_store
};

fuzz_driver_lists fuzz_graph_lists(const fuzz_data& d, int L, int S);
fuzz_driver_lists fuzz_item_lists(const fuzz_data& d, int nmin_sup, int nmin_size);
