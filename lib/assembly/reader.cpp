// Data file reader and the two passes of each mode that build the driver's lists.
// Pass 1 sizes everything pass 2 stores; pass 2 checks every line against what pass 1 saw, so a
// file that changes between the passes is reported instead of overrunning `list_store`.
#include "assembly/reader.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assembly/alloc.h"
#include "assembly/messages.h"

int** lists = nullptr;
int* list_store = nullptr;
int nids = 0;
int nlines = 0;
int max_line_len = 0;
int max_list_len = 0;
int nslots = 0;
int dense_ids = 0;

// Transactions: the index into lists of every counted item number not below dense_ids, or -1 for
// an item that is not kept. Owned from build_item_lists to free_lists.
static item_map big_slots = {nullptr, 0, 0, 0};

// The item array of pass 1 may always grow to cover the items below this (4 to 8 MiB) ...
static constexpr size_t dense_floor = size_t{1} << 20;
// ... and beyond it to this many entries per number counted so far.
static constexpr size_t dense_ratio = 4;

int big_item_slot(int x) {
  const int* slot = item_map_find(big_slots, x);
  return slot ? *slot : -1;
}

line_reader::line_reader(const char* path) : line_reader(data_source{path, nullptr}) {}

line_reader::line_reader(const data_source& source)
    : list_{0, nullptr}, numbers_(nullptr), capacity_(0), rows_(source.rows), next_row_(0),
      fp_(nullptr), path_(source.path), failed_(false), pos_(0), end_(0) {
  if (rows_) return;
  fp_ = fopen(path_, "r");
  if (!fp_) {
    msg_cannot_read(path_);
    failed_ = true;
    return;
  }
  numbers_ = alloc_of<int>(line_initial_capacity);
  if (!numbers_) {
    failed_ = true;
    return;
  }
  list_.items = numbers_;
  capacity_ = line_initial_capacity;
}

line_reader::~line_reader() {
  if (fp_) fclose(fp_);
  free(numbers_);
}

// Reads the next block; false at the end of the file or on a read error (message printed then).
// A read error is reported as a failed open: to the user both mean the file cannot be read.
bool line_reader::refill() {
  pos_ = end_ = 0;
  size_t got = fread(block_, 1, sizeof block_, fp_);
  if (got == 0) {
    if (ferror(fp_)) {
      msg_cannot_read(path_);
      failed_ = true;
    }
    return false;
  }
  end_ = got;
  return true;
}

// Appends one number, doubling the room when it is full (clamped to the int range of `count`).
bool line_reader::append(int value) {
  if (static_cast<size_t>(list_.count) == capacity_) {
    if (capacity_ >= static_cast<size_t>(INT_MAX)) {
      msg_out_of_range(path_);
      failed_ = true;
      return false;
    }
    size_t grown = capacity_ * 2;
    if (grown > static_cast<size_t>(INT_MAX)) grown = INT_MAX;
    int* items = alloc_of<int>(grown);
    if (!items) {
      failed_ = true;
      return false;
    }
    memcpy(items, numbers_, static_cast<size_t>(list_.count) * sizeof(int));
    free(numbers_);
    numbers_ = items;
    list_.items = items;
    capacity_ = grown;
  }
  numbers_[list_.count++] = value;
  return true;
}

// The next row of rows_ as a line; after the last one, none, and the next call starts again at
// row 0, as a file is rewound. A row of more numbers than an int counts is out of range.
const int_list* line_reader::read_row() {
  if (next_row_ == rows_->nrows) {
    next_row_ = 0;
    return nullptr;
  }
  const int64_t from = rows_->offsets[next_row_], to = rows_->offsets[next_row_ + 1];
  if (to - from > INT_MAX) {
    msg_out_of_range(path_);
    failed_ = true;
    return nullptr;
  }
  list_.count = static_cast<int>(to - from);
  list_.items = rows_->items + from;
  next_row_++;
  return &list_;
}

const int_list* line_reader::read_line() {
  if (failed_) return nullptr;
  if (rows_) return read_row();
  list_.count = 0;
  int64_t value = 0;  // the number being read; never above INT_MAX between two digits
  bool in_number = false;
  const unsigned char* p = block_ + pos_;
  const unsigned char* e = block_ + end_;
  for (;;) {
    if (p == e) {
      if (!refill()) break;
      p = block_;
      e = block_ + end_;
    }
    unsigned c = *p++;
    unsigned digit = c - '0';
    if (digit < 10) {
      value = in_number ? value * 10 + digit : digit;
      in_number = true;
      if (value > INT_MAX) {
        msg_out_of_range(path_);
        failed_ = true;
        return nullptr;
      }
      continue;
    }
    if (in_number) {
      in_number = false;
      if (!append(static_cast<int>(value))) return nullptr;
    }
    if (c == '\n') {
      pos_ = static_cast<size_t>(p - block_);
      return &list_;
    }
  }
  // No complete line is left: what was read of an unfinished line is dropped with it.
  if (failed_) return nullptr;
  rewind(fp_);
  pos_ = end_ = 0;
  return nullptr;
}

void free_lists() {
  free(list_store);
  free(lists);
  list_store = nullptr;
  lists = nullptr;
  item_map_free(big_slots);
  dense_ids = nslots = 0;
}

void free_counts(counts_table& counts) {
  free(counts.entries);
  counts.entries = nullptr;
  counts.size = 0;
  item_map_free(counts.big);
  counts.numbers = 0;
}

static bool init_counts(counts_table& counts) {
  counts.entries = alloc_zeroed_of<int>(counts_initial_size);
  counts.size = counts.entries ? counts_initial_size : 0;
  counts.big = item_map{nullptr, 0, 0, 0};
  counts.numbers = 0;
  return counts.entries != nullptr;
}

// Replaces counts by a zero-filled table of new_size entries that starts with the old ones and
// takes over the counts of `big` that it now covers.
static bool grow_counts(counts_table& counts, size_t new_size) {
  int* grown = alloc_zeroed_of<int>(new_size);
  if (!grown) return false;
  memcpy(grown, counts.entries, counts.size * sizeof(int));
  if (!item_map_split(counts.big, new_size, grown)) {
    free(grown);
    return false;
  }
  free(counts.entries);
  counts.entries = grown;
  counts.size = new_size;
  return true;
}

bool count_rows(const data_source& source, counts_table& counts) {
  const char* const path = source.path;
  nids = nlines = max_line_len = 0;
  if (!init_counts(counts)) return false;
  line_reader reader(source);
  bool ok = !reader.failed();
  size_t r = 0;
  while (ok) {
    const int_list* line = reader.read_line();
    if (!line) {
      ok = !reader.failed();
      break;
    }
    if (r == static_cast<size_t>(INT_MAX)) {  // one more row than an int can number
      msg_out_of_range(path);
      ok = false;
    } else if (r == counts.size && !grow_counts(counts, counts.size * 2)) {
      ok = false;
    } else {
      counts.entries[r] = line->count;
      if (line->count > max_line_len) max_line_len = line->count;
      r++;
    }
  }
  if (!ok) {
    free_counts(counts);
    return false;
  }
  nids = nlines = static_cast<int>(r);
  dense_ids = nslots = nids;
  return true;
}

// Reports a data file whose lines differ from what pass 1 counted; always false.
static bool data_changed(const char* path) {
  msg_data_changed(path);
  return false;
}

// Graph pass 2 proper: one list per qualifying row, written in place into list_store.
// Invariant: p is the end of the last kept list, and a row of c >= L numbers writes at most
// c + 1 ints from p, which pass 1 reserved for it.
static bool fill_row_lists(const data_source& source, int L, int S, const counts_table& counts) {
  const char* const path = source.path;
  line_reader reader(source);
  if (reader.failed()) return false;
  const int* count_of_row = counts.entries;
  const size_t rows = static_cast<size_t>(nids);
  size_t r = 0, p = 0;
  while (const int_list* line = reader.read_line()) {
    if (r >= rows || line->count != count_of_row[r]) return data_changed(path);
    lists[r] = nullptr;
    if (line->count >= L) {
      int* out = list_store + p + 1;
      const int* items = line->items;
      const int n = line->count;
      int j = 0;
      for (int t = 0; t < n; t++) {
        int e = items[t];  // non-negative: only digit runs become numbers
        if (static_cast<size_t>(e) < rows && count_of_row[e] >= S) out[j++] = e;
      }
      if (j >= L) {
        list_store[p] = j;
        lists[r] = list_store + p;
        p += static_cast<size_t>(j) + 1;
      }
    }
    r++;
  }
  if (reader.failed()) return false;
  if (r != rows) return data_changed(path);
  return true;
}

bool build_row_lists(const data_source& source, int L, int S, const counts_table& counts) {
  assert(S >= 1 && L >= S);
  max_list_len = 0;
  size_t k = 0, sum = 0;
  for (int r = 0; r < nids; r++) {
    int c = counts.entries[r];
    if (c < L) continue;
    k++;
    sum += static_cast<size_t>(c);
    if (c > max_list_len) max_list_len = c;
  }
  if (k < static_cast<size_t>(S)) return true;
  list_store = alloc_of<int>(static_cast<size_t>(nids) + sum);
  lists = list_store ? alloc_of<int*>(static_cast<size_t>(nids)) : nullptr;
  if (!lists || !fill_row_lists(source, L, S, counts)) {
    free_lists();
    return false;
  }
  return true;
}

// Adds 1 to the count of x in counts.big; false (message printed) when it cannot.
static bool count_big_item(counts_table& counts, int x, const char* path) {
  int* count = item_map_get(counts.big, x);
  if (!count) return false;
  if (*count == INT_MAX) {
    msg_out_of_range(path);
    return false;
  }
  ++*count;
  return true;
}

// Adds one counted line to the item frequencies, growing counts to max(2 x size, x + 1) when x
// is below the floor or the new size is within dense_ratio entries per number counted, and
// counting x in counts.big otherwise.
static bool count_line_items(const int_list& line, counts_table& counts, int& largest,
                             const char* path) {
  counts.numbers += static_cast<size_t>(line.count);
  for (int t = 0; t < line.count; t++) {
    int x = line.items[t];
    if (x == INT_MAX) {  // nids = x + 1 would not fit an int
      msg_out_of_range(path);
      return false;
    }
    if (x > largest) largest = x;
    size_t need = static_cast<size_t>(x) + 1;
    if (need > counts.size) {
      size_t grown = need > 2 * counts.size ? need : 2 * counts.size;
      if (need > dense_floor && grown / dense_ratio > counts.numbers) {
        if (!count_big_item(counts, x, path)) return false;
        continue;
      }
      if (!grow_counts(counts, grown)) return false;
    }
    if (counts.entries[x] == INT_MAX) {
      msg_out_of_range(path);
      return false;
    }
    counts.entries[x]++;
  }
  return true;
}

bool count_items(const data_source& source, int nmin_size, counts_table& counts) {
  const char* const path = source.path;
  nids = nlines = max_line_len = 0;
  if (!init_counts(counts)) return false;
  line_reader reader(source);
  bool ok = !reader.failed();
  int largest = 0;
  size_t lines = 0;
  while (ok) {
    const int_list* line = reader.read_line();
    if (!line) {
      ok = !reader.failed();
      break;
    }
    if (lines == static_cast<size_t>(INT_MAX)) {
      msg_out_of_range(path);
      ok = false;
    } else if (line->count >= nmin_size && !count_line_items(*line, counts, largest, path)) {
      ok = false;
    } else {
      if (line->count > max_line_len) max_line_len = line->count;
      lines++;
    }
  }
  if (!ok) {
    free_counts(counts);
    return false;
  }
  nids = largest + 1;
  nlines = static_cast<int>(lines);
  return true;
}

// Transaction pass 2 proper: appends each counted line's row number to the lists of its kept
// items. filled[i] is the number of rows already in list i; pass 1 counted exactly
// count_of_slot[i] (0 for an item without a list).
static bool fill_item_lists(const data_source& source, int nmin_size, const int* count_of_slot,
                            int* filled) {
  const char* const path = source.path;
  line_reader reader(source);
  if (reader.failed()) return false;
  const size_t dense = static_cast<size_t>(dense_ids);
  size_t r = 0;
  while (const int_list* line = reader.read_line()) {
    if (r >= static_cast<size_t>(nlines)) return data_changed(path);
    if (line->count >= nmin_size) {
      for (int t = 0; t < line->count; t++) {
        int x = line->items[t];
        if (static_cast<size_t>(x) >= dense) {
          // Pass 1 saw no number at or above nids; below it, one it never saw has no list.
          if (x >= nids) return data_changed(path);
          x = big_item_slot(x);
          if (x < 0) continue;
        }
        if (count_of_slot[x] == 0) continue;
        if (filled[x] == count_of_slot[x]) return data_changed(path);
        lists[x][1 + filled[x]++] = static_cast<int>(r);
      }
    }
    r++;
  }
  if (reader.failed()) return false;
  if (r != static_cast<size_t>(nlines)) return data_changed(path);
  for (size_t x = 0; x < static_cast<size_t>(nslots); x++) {
    if (count_of_slot[x] == 0) continue;
    if (filled[x] != count_of_slot[x]) return data_changed(path);
    lists[x][0] = filled[x];
  }
  return true;
}

// Gives the kept items of counts.big the indices dense_ids, dense_ids + 1, ... in increasing
// order of number, and -1 to the others, and moves the table into big_slots. kept is raised by
// the count of kept items, sum by their counts; *slot_counts becomes a new array of the counts of
// all nslots indices. False (message printed) when memory is exhausted.
static bool number_big_items(counts_table& counts, int nmin_sup, size_t& kept, size_t& sum,
                             int** slot_counts) {
  int* sorted = item_map_sorted(counts.big);
  if (!sorted) return false;
  size_t nbig = counts.big.used, slot = static_cast<size_t>(dense_ids);
  // The numbers of counts.big are distinct and lie in dense_ids .. nids - 1, so every index
  // given stays below nids, an int.
  for (size_t j = 0; j < nbig; j++) {
    int x = sorted[2 * j], c = sorted[2 * j + 1];
    int* value = item_map_find(counts.big, x);
    if (c < nmin_sup) {
      *value = -1;
      sorted[2 * j + 1] = 0;
      continue;
    }
    *value = static_cast<int>(slot++);
    kept++;
    sum += static_cast<size_t>(c);
    if (c > max_list_len) max_list_len = c;
  }
  int* all = alloc_of<int>(slot);
  if (!all) {
    free(sorted);
    return false;
  }
  memcpy(all, counts.entries, static_cast<size_t>(dense_ids) * sizeof(int));
  size_t next = static_cast<size_t>(dense_ids);
  for (size_t j = 0; j < nbig; j++) {
    if (sorted[2 * j + 1] != 0) all[next++] = sorted[2 * j + 1];
  }
  free(sorted);
  nslots = static_cast<int>(slot);
  big_slots = counts.big;
  counts.big = item_map{nullptr, 0, 0, 0};
  *slot_counts = all;
  return true;
}

bool build_item_lists(const data_source& source, int nmin_sup, int nmin_size,
                      counts_table& counts) {
  assert(nmin_sup >= 1);
  max_list_len = 0;
  item_map_free(big_slots);
  // Items below the array's size are their own index; the rest follow in counts.big.
  dense_ids = static_cast<size_t>(nids) < counts.size ? nids : static_cast<int>(counts.size);
  // With items apart, the array's last entries may count nothing; they need no index.
  if (counts.big.used > 0) {
    while (dense_ids > 0 && counts.entries[dense_ids - 1] == 0) dense_ids--;
  }
  nslots = dense_ids;
  size_t k = 0, sum = 0;
  for (int x = 0; x < dense_ids; x++) {
    int c = counts.entries[x];
    if (c < nmin_sup) {
      counts.entries[x] = 0;
      continue;
    }
    k++;
    sum += static_cast<size_t>(c);
    if (c > max_list_len) max_list_len = c;
  }
  int* count_of_slot = counts.entries;
  if (counts.big.used > 0 && !number_big_items(counts, nmin_sup, k, sum, &count_of_slot))
    return false;
  bool ok = true;
  if (k >= static_cast<size_t>(nmin_size)) {
    const size_t items = static_cast<size_t>(nslots);
    list_store = alloc_of<int>(items + sum);
    lists = list_store ? alloc_of<int*>(items) : nullptr;
    int* filled = lists ? alloc_zeroed_of<int>(items) : nullptr;
    if (!filled) {
      ok = false;
    } else {
      size_t pos = 0;
      for (size_t x = 0; x < items; x++) {
        int c = count_of_slot[x];
        lists[x] = c != 0 ? list_store + pos : nullptr;
        if (c != 0) pos += static_cast<size_t>(c) + 1;
      }
      ok = fill_item_lists(source, nmin_size, count_of_slot, filled);
      free(filled);
    }
    if (!ok) free_lists();
  }
  if (count_of_slot != counts.entries) free(count_of_slot);
  return ok;
}
