// Data file reader and row index of the driver.
// A line is the bytes up to and including '\n'; a number is a maximal run of decimal digits and
// every other byte separates numbers. Bytes after the last '\n' form no line.
// Graph mode builds, per row, its kept neighbours in line order; transaction mode builds, per item,
// the rows that hold it in ascending order. All lists live in one block, `list_store`; each list
// is an int array whose first element is its length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assembly/item_map.h"

// The numbers of one line: count of them, then the storage that holds them.
struct int_list {
  int count;
  const int* items;
};

// Rows held in memory in place of a data file: row r, line r of the file they stand for, holds
// items[offsets[r] .. offsets[r + 1]); offsets ascend from 0 and every item is at least 0.
struct data_rows {
  const int64_t* offsets;
  const int32_t* items;
  size_t nrows;
};

// Where the passes read their lines: the data file at path, or the rows when they are set (path
// then only names them in messages).
struct data_source {
  const char* path;
  const data_rows* rows;
};

// Reads a data file one complete line at a time, sequentially through a block buffer, or hands
// out the rows of a data_rows one at a time as its lines. Owns its stream and its number storage;
// read_line overwrites the list it returned before.
class line_reader {
 public:
  // Opens path for reading; on failure prints the read message and failed() turns true.
  explicit line_reader(const char* path);
  // Reads source.rows when set (the numbers stay the caller's), else the file at source.path.
  explicit line_reader(const data_source& source);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // The numbers of the next complete line (or row), or nullptr when none is left (the stream is
  // then rewound, so a further call starts at line 0 again) or when failed() is true. A digit run
  // above 2147483647, a read error or exhausted memory prints its message and makes failed() true.
  const int_list* read_line();
  bool failed() const { return failed_; }
  size_t capacity() const { return capacity_; }

 private:
  const int_list* read_row();
  bool append(int value);
  bool refill();

  int_list list_;
  int* numbers_;     // the storage list_.items points at while a file is read
  size_t capacity_;  // room of numbers_
  const data_rows* rows_;  // when set, the lines are these rows and fp_ is nullptr
  size_t next_row_;
  FILE* fp_;
  const char* path_;  // for messages; owned by the caller
  bool failed_;
  size_t pos_, end_;  // unread bytes of block_ are [pos_, end_)
  unsigned char block_[1 << 16];
};

// The per-row (graph) or per-item (transaction) array of the first pass. Entries beyond those a
// pass wrote are 0; the table only grows. In transaction mode the array grows only while its size
// stays within a fixed floor or a few entries per number counted; the items it does not reach
// are counted in `big`, each above every index of the array.
struct counts_table {
  int* entries;
  size_t size;
  item_map big = {nullptr, 0, 0, 0};  // transactions: counts of the items not below size
  size_t numbers = 0;                 // transactions: numbers on the counted lines so far
};

// The lists and their dimensions, read by the assembly; released by free_lists.
extern int** lists;         // nslots pointers, each nullptr or a list in list_store
extern int* list_store;     // the one block holding every list
extern int nids;            // graph: number of lines; transactions: largest counted item + 1
extern int nslots;          // entries of lists: nids, or fewer when large item numbers are apart
extern int dense_ids;       // numbers below it are their own index into lists
extern int nlines;          // number of complete lines of the data file
extern int max_line_len;    // most numbers on one line
extern int max_list_len;    // bound on the length of every list the assembly can meet

// The index into lists of a number x >= 0 not below dense_ids, or -1 when x has none.
int big_item_slot(int x);
// The index into lists of the number 0 <= x (graph: vertex, transactions: item), or -1 when it
// has none. Below dense_ids a number is its own index, so dense data pays one comparison.
inline int list_slot(int x) { return x < dense_ids ? x : big_item_slot(x); }

// Initial size of `counts`; it grows by doubling (transactions: at least to item + 1).
constexpr size_t counts_initial_size = 5000;
// Initial room of a line_reader for the numbers of one line.
constexpr size_t line_initial_capacity = 200;

// Each pass reads a data_source: a data file, or rows in memory that stand for one, which give
// the same lists. The forms taking a path read that file.

// Graph pass 1: counts[r] = numbers on line r; sets nids, nlines, max_line_len. On failure
// (message printed) returns false and counts owns nothing.
bool count_rows(const data_source& source, counts_table& counts);
// Graph pass 2 with the larger threshold L and the smaller S: a row gets a list of its numbers e
// with counts[e] >= S (a number not below nids counts as 0) when its line holds at least L
// numbers and at least L are kept. Sets max_list_len; builds no lists when fewer than S rows have
// L numbers. False (message printed) on a read error, exhausted memory or a changed file.
bool build_row_lists(const data_source& source, int L, int S, const counts_table& counts);

// Transaction pass 1: counts[x] = lines of at least nmin_size numbers that hold x (a repeat counts
// again); sets nids, nlines, max_line_len. On failure returns false and counts owns nothing.
bool count_items(const data_source& source, int nmin_size, counts_table& counts);
// Transaction pass 2: clears the counts of items below nmin_sup and gives every other item the
// ascending list of the counted lines that hold it. The items of counts.big get the indices after
// the array's, in increasing order of number, and the table moves into the reader's keeping for
// list_slot. Sets max_list_len, nslots and dense_ids; builds no lists when fewer than nmin_size
// items are kept. False (message printed) as for build_row_lists.
bool build_item_lists(const data_source& source, int nmin_sup, int nmin_size,
                      counts_table& counts);

inline bool count_rows(const char* path, counts_table& counts) {
  return count_rows(data_source{path, nullptr}, counts);
}
inline bool build_row_lists(const char* path, int L, int S, const counts_table& counts) {
  return build_row_lists(data_source{path, nullptr}, L, S, counts);
}
inline bool count_items(const char* path, int nmin_size, counts_table& counts) {
  return count_items(data_source{path, nullptr}, nmin_size, counts);
}
inline bool build_item_lists(const char* path, int nmin_sup, int nmin_size, counts_table& counts) {
  return build_item_lists(data_source{path, nullptr}, nmin_sup, nmin_size, counts);
}

// Releases list_store, lists and the table of large item numbers where they exist and sets
// both to nullptr.
void free_lists();
// Releases the entries of counts and empties it.
void free_counts(counts_table& counts);
