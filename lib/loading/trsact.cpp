// Transaction loading: a counting pass over the data file, the renumbering of the frequent
// numbers by decreasing count, and a loading pass that stores every line as a transaction.
// Invariants: only complete lines (ended by '\n') count or load; the loading pass never writes
// beyond what the counting pass sized, and any disagreement between the passes ends the run.
// Counts live in the array C for the numbers below its cap and in TRSACT_big for the others; C
// grows only while its size stays within a fixed floor or a few entries per number counted, so
// a file of a few huge numbers costs memory for a few numbers. Every number of TRSACT_big is
// above every number of C, so taking C's numbers in order and then TRSACT_big's sorted ones
// visits all numbers in increasing order, as one array indexed by number would.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "containers/msg.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/scan.h"
#include "loading/trsact.h"

int cmp_int_asc(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int cmp_int_desc(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x > y ? -1 : (x < y ? 1 : 0);
}

namespace {

constexpr const char* kCountLabel = "TRSACT_file_count";
constexpr const char* kLoadLabel = "TRSACT_load";

// C may grow to cover any number below this whatever the data (4 to 8 MiB of counts) ...
constexpr long long kDenseFloor = TRSACT_DENSE_FLOOR;
// ... and beyond it to this many entries per number counted so far.
constexpr long long kDenseRatio = 4;

// Counting pass sink. The numbers of the current line wait in line_nums and are counted only at
// the line's newline, so that a final line without one counts for nothing (nor grows C).
struct count_sink {
  ARY* C;
  const char* path;
  int* line_nums;   // numbers of the current line; -1 marks one that cannot be counted
  size_t line_len;
  size_t line_cap;
  int lines;
  long long numbers;  // numbers on the counted lines so far

  void grow_line() {
    size_t cap = line_cap > SIZE_MAX / (2 * sizeof(int)) ? 0 : 2 * line_cap;
    void* grown = cap ? realloc(line_nums, cap * sizeof(int)) : nullptr;
    if (!grown) MSG_memory_error(kCountLabel, "line");
    line_nums = static_cast<int*>(grown);
    line_cap = cap;
  }

  void number(long long v) {
    if (line_len == line_cap) grow_line();
    // 2147483647 cannot be counted: its entry x + 1 would not fit the int `used`.
    line_nums[line_len++] = v >= INT_MAX ? -1 : static_cast<int>(v);
  }

  // Whether C may grow to cover x: x is below the floor, or the size ARY_exp would give is
  // within kDenseRatio entries per number counted.
  bool may_cover(int x) const {
    long long want = 2LL * C->cap > x + 1LL ? 2LL * C->cap : x + 1LL;
    return x < kDenseFloor || want <= kDenseRatio * numbers;
  }

  // Makes entry x of C valid; new entries start at 0, or take the counts that TRSACT_big held
  // for them, so that TRSACT_big keeps only numbers above C's cap.
  void grow_count(int x) {
    int old_cap = C->cap;
    ARY_exp(C, x);
    memset(static_cast<int*>(C->h) + old_cap, 0,
           (static_cast<size_t>(C->cap) - static_cast<size_t>(old_cap)) * sizeof(int));
    int moved = NUMTAB_split(&TRSACT_big, C->cap, static_cast<int*>(C->h));
    if (moved >= C->used) C->used = moved + 1;
  }

  // Counts x in TRSACT_big, marked as in newline.
  void count_big(int x) {
    int* count = NUMTAB_get(&TRSACT_big, x);
    if (*count < 0) return;  // already counted for this line
    if (*count == INT_MAX) MSG_number_out_of_range(kCountLabel, path);
    *count = ~(*count + 1);
  }

  // Counts every distinct number of the line once: a line is a set of items, so a number that
  // the line repeats must not count twice (its copies would otherwise inflate closures and make
  // a record stand twice in one occurrence list). A number counted for this line is marked by
  // storing ~(count + 1), which is negative, and unmarked once the whole line is counted.
  void newline() {
    if (lines >= INT_MAX - 3) MSG_number_out_of_range(kCountLabel, path);  // lines + 3 records
    lines++;
    numbers += static_cast<long long>(line_len);
    for (size_t i = 0; i < line_len; i++) {
      int x = line_nums[i];
      if (x < 0) MSG_number_out_of_range(kCountLabel, path);
      if (x >= C->cap) {
        if (!may_cover(x)) {
          count_big(x);
          continue;
        }
        grow_count(x);
      }
      if (x >= C->used) C->used = x + 1;
      int* count_of = static_cast<int*>(C->h);
      if (count_of[x] < 0) continue;  // already counted for this line
      if (count_of[x] == INT_MAX) MSG_number_out_of_range(kCountLabel, path);
      count_of[x] = ~(count_of[x] + 1);
    }
    int* count_of = static_cast<int*>(C->h);
    if (TRSACT_big.used == 0) {
      for (size_t i = 0; i < line_len; i++) {
        int x = line_nums[i];
        if (count_of[x] < 0) count_of[x] = ~count_of[x];
      }
    } else {
      for (size_t i = 0; i < line_len; i++) {
        int x = line_nums[i];
        int* count = x < C->cap ? &count_of[x] : NUMTAB_find(&TRSACT_big, x);
        if (*count < 0) *count = ~*count;
      }
    }
    line_len = 0;
  }
};

}  // namespace

// Most lines are short, and an insertion sort of a few dozen ints costs a fraction of a qsort
// call with its comparator; the order is the same.
void TRSACT_sort_items(int* items, int len) {
  if (len > 32) {
    qsort(items, static_cast<size_t>(len), sizeof(int), cmp_int_asc);
    return;
  }
  for (int i = 1; i < len; i++) {
    int v = items[i], j = i;
    for (; j > 0 && items[j - 1] > v; j--) items[j] = items[j - 1];
    items[j] = v;
  }
}

namespace {

// Loading pass sink. Items of the current line go to ibuf[start .. p); the line's newline turns
// them into a record. Anything the counting pass did not size (a number it never saw, an item
// beyond the storage, a newline beyond its count) marks the line; a marked line that ends with
// a newline means the file changed. A marked final line without newline is simply dropped.
// A number repeated on a line is stored once, as the counting pass counted it once.
struct load_sink {
  const int* index_of;  // C after renumbering: number -> item index, or -1
  const NUMTAB* big;    // the same for the numbers of TRSACT_big
  int* line_of_item;    // per item: the last line (newline count) that stored it, or -1
  int used;             // numbers 0 .. used - 1 were counted
  int k;                // sentinel
  int* ibuf;
  long long limit;      // ints of ibuf that belong to records (sum + lines)
  long long p;
  long long start;
  QUEUE* recs;
  int T;
  int newlines;
  int lines;
  bool marked;
  const char* path;

  // The item index of a number not below used, through TRSACT_big; false when it was not counted.
  bool big_item(long long v, int* item) const {
    if (big->used == 0 || v >= INT_MAX) return false;
    const int* index = NUMTAB_find(big, static_cast<int>(v));
    if (!index) return false;
    *item = *index;
    return true;
  }

  void number(long long v) {
    int item;
    if (v < used) {
      item = index_of[v];
    } else if (!big_item(v, &item)) {
      marked = true;
      return;
    }
    if (item < 0) return;
    if (line_of_item[item] == newlines) return;  // a repeat on this line: stored once
    line_of_item[item] = newlines;
    if (p + 1 >= limit) {  // the item and the line's sentinel must both fit
      marked = true;
      return;
    }
    ibuf[p++] = item;
  }

  void newline() {
    if (marked || newlines >= lines) MSG_file_changed(kLoadLabel, path);
    newlines++;
    if (p == start) return;  // a line without frequent items gives no record
    int tail = static_cast<int>(p - start);
    TRSACT_sort_items(ibuf + start, tail);
    QUEUE* r = recs + T;
    r->head = 0;
    r->tail = tail;
    r->limit = 1;
    T++;
    ibuf[p++] = k;
    start = p;
    recs[T].q = ibuf + p;  // T <= lines < cap - 2, so the next slot exists
  }
};

// Moves every count of TRSACT_big into C, which then covers 0 to the largest number counted.
void cover_all(ARY* C) {
  NUMTAB* big = &TRSACT_big;
  int largest = -1;
  for (int s = 0; s < big->cap; s++) {
    if (big->pair[2 * s] > largest) largest = big->pair[2 * s];
  }
  if (largest < 0) return;
  int old_cap = C->cap;
  ARY_exp(C, largest);
  memset(static_cast<int*>(C->h) + old_cap, 0,
         (static_cast<size_t>(C->cap) - static_cast<size_t>(old_cap)) * sizeof(int));
  NUMTAB_split(big, INT_MAX, static_cast<int*>(C->h));
  if (largest >= C->used) C->used = largest + 1;
}

// Selection and renumbering; the total is returned in 64 bits for the caller to range-check.
// The (count, number) pairs are laid out by increasing number, C's and then TRSACT_big's, so the
// sort meets the same sequence of counts as over one array indexed by number and leaves ties in
// the same order.
int* perm_freq_item(ARY* C, int* k, int min_sup, long long* sum) {
  // A support of 0 or less makes every number up to the largest an item, counted or not.
  if (min_sup <= 0) cover_all(C);
  NUMTAB* big = &TRSACT_big;
  int used = C->used;
  size_t ints = 2 * (static_cast<size_t>(used) + static_cast<size_t>(big->used));
  int* table = static_cast<int*>(malloc((ints ? ints : 1) * sizeof(int)));
  if (!table) MSG_memory_error("TRSACT_perm_freq_item", "perm");
  int* count_of = static_cast<int*>(C->h);
  int nk = 0;
  long long total = 0;
  for (int x = 0; x < used; x++) {
    if (count_of[x] < min_sup) {
      count_of[x] = -1;
      continue;
    }
    table[2 * static_cast<size_t>(nk)] = count_of[x];
    table[2 * static_cast<size_t>(nk) + 1] = x;
    nk++;
    total += count_of[x];
  }
  if (big->used > 0) {
    int* sorted = NUMTAB_sorted(big);
    for (int j = 0; j < big->used; j++) {
      int x = sorted[2 * static_cast<size_t>(j)], c = sorted[2 * static_cast<size_t>(j) + 1];
      if (c < min_sup) {
        *NUMTAB_find(big, x) = -1;
        continue;
      }
      table[2 * static_cast<size_t>(nk)] = c;
      table[2 * static_cast<size_t>(nk) + 1] = x;
      nk++;
      total += c;
    }
    free(sorted);
  }
  qsort(table, static_cast<size_t>(nk), 2 * sizeof(int), cmp_int_desc);
  // Compacting in place is safe: entry i belongs to pair i / 2, which is already read.
  for (int i = 0; i < nk; i++) {
    int x = table[2 * static_cast<size_t>(i) + 1];
    if (x < used) {
      count_of[x] = i;
    } else {
      *NUMTAB_find(big, x) = i;
    }
    table[i] = x;
  }
  *k = nk;
  *sum = total;
  return table;
}

}  // namespace

NUMTAB TRSACT_big = {nullptr, 0, 0, 0};
const char* TRSACT_text = nullptr;
size_t TRSACT_text_len = 0;

namespace {

// One pass over the mapped text, which holds complete lines only.
template <class SINK>
void scan_text(SINK& sink) {
  TRSACT_SCAN s = {0, 0};
  TRSACT_scan_block(&s, TRSACT_text, TRSACT_text_len, sink);
}

}  // namespace

void TRSACT_counts_end(ARY* C) {
  ARY_end(C);
  NUMTAB_end(&TRSACT_big);
}

void TRSACT_file_count(const char* path, ARY* C, int* lines) {
  // The file is opened first, as before: a missing file fails before anything is made.
  FILE* fp = TRSACT_text ? nullptr : fopen(path, "r");
  if (!TRSACT_text && !fp) MSG_file_open_error(kCountLabel, path);
  ARY_init(C, static_cast<int>(sizeof(int)));
  NUMTAB_end(&TRSACT_big);
  count_sink sink = {C, path, nullptr, 0, 64, 0, 0};
  sink.line_nums = static_cast<int*>(malloc(sink.line_cap * sizeof(int)));
  if (!sink.line_nums) MSG_memory_error(kCountLabel, "line");
  if (fp) {
    char* buf = static_cast<char*>(malloc(TRSACT_BLOCK));
    if (!buf) MSG_memory_error(kCountLabel, "buf");
    TRSACT_scan_file(fp, buf, kCountLabel, path, sink);
    fclose(fp);
    free(buf);
  } else {
    scan_text(sink);
  }
  free(sink.line_nums);
  *lines = sink.lines;
}

int* TRSACT_perm_freq_item(ARY* C, int* k, int min_sup, int* sum) {
  long long total;
  int* table = perm_freq_item(C, k, min_sup, &total);
  if (total > INT_MAX) MSG_number_out_of_range("TRSACT_perm_freq_item", ORX_data_path);
  *sum = static_cast<int>(total);
  return table;
}

void TRSACT_load_pass(const char* path, ARY* C, int k, int sum, int lines, ARY* db) {
  char* buf = nullptr;
  FILE* fp = nullptr;
  if (!TRSACT_text) {
    buf = static_cast<char*>(malloc(TRSACT_BLOCK));
    if (!buf) MSG_memory_error(kLoadLabel, "buf");
    fp = fopen(path, "r");
    if (!fp) MSG_file_open_error(kLoadLabel, path);
  }
  ARY_init(db, static_cast<int>(sizeof(QUEUE)));
  ARY_exp(db, lines + 2);
  long long limit = static_cast<long long>(sum) + lines;
  int* ibuf = static_cast<int*>(malloc(static_cast<size_t>(limit) * sizeof(int) + 16));
  if (!ibuf) MSG_memory_error(kLoadLabel, "ibuf");
  QUEUE* recs = ORX_recs(db);
  recs[0].q = ibuf;
  int* line_of_item = static_cast<int*>(malloc(sizeof(int) * (k > 0 ? static_cast<size_t>(k) : 1)));
  if (!line_of_item) MSG_memory_error(kLoadLabel, "line");
  for (int i = 0; i < k; i++) line_of_item[i] = -1;
  load_sink sink = {static_cast<const int*>(C->h), &TRSACT_big, line_of_item, C->used, k, ibuf,
                    limit, 0, 0, recs, 0, 0, lines, false, path};
  if (fp) {
    TRSACT_scan_file(fp, buf, kLoadLabel, path, sink);
  } else {
    scan_text(sink);
  }
  free(line_of_item);
  // Unchanged, the file gives back every counted line and every counted frequent item.
  if (sink.newlines != lines || sink.start != static_cast<long long>(sum) + sink.T)
    MSG_file_changed(kLoadLabel, path);
  db->used = sink.T;
  db->aux = k;
  free(buf);
  if (fp) fclose(fp);
}

int* TRSACT_load(const char* path, ARY* db) {
  ARY C;
  int lines;
  // A large file is read and loaded on threads; everything else, and every file the threads
  // give up on, goes through the one-thread passes.
  const bool threaded = TRSACT_par_count(path, &C, &lines);
  if (!threaded) TRSACT_file_count(path, &C, &lines);
  int k;
  long long sum;
  int* perm = perm_freq_item(&C, &k, ORX_min_sup, &sum);
  // Item storage positions and the search's queues of 2n + 2 entries must stay in int range.
  if (sum + lines > INT_MAX || 2LL * k + 3 > INT_MAX) MSG_number_out_of_range(kLoadLabel, path);
  if (threaded && !TRSACT_par_load(path, &C, k, static_cast<int>(sum), lines, db)) {
    // The threads gave up after counting by rank: both one-thread passes, from the start.
    free(perm);
    TRSACT_counts_end(&C);
    TRSACT_file_count(path, &C, &lines);
    perm = perm_freq_item(&C, &k, ORX_min_sup, &sum);
    if (sum + lines > INT_MAX || 2LL * k + 3 > INT_MAX) MSG_number_out_of_range(kLoadLabel, path);
    TRSACT_load_pass(path, &C, k, static_cast<int>(sum), lines, db);
  } else if (threaded) {
    TRSACT_par_numbers(perm, k);
  } else {
    TRSACT_load_pass(path, &C, k, static_cast<int>(sum), lines, db);
  }
  TRSACT_counts_end(&C);
  return perm;
}

namespace {

// Feeds rows in memory to a sink as the scanner feeds it the file's lines: each number, then the
// line's end.
template <class SINK>
void feed_rows(const long long* offsets, long long rows, const int* items, SINK& sink) {
  for (long long r = 0; r < rows; r++) {
    for (long long e = offsets[r]; e < offsets[r + 1]; e++) sink.number(items[e]);
    sink.newline();
  }
}

// What a loading of rows holds while it runs; whatever is still here when it ends, normally or by
// a failure unwinding through it, is freed.
struct rows_loading {
  ARY C;
  count_sink counting{};
  int* perm = nullptr;
  int* ibuf = nullptr;
  int* line_of_item = nullptr;
  rows_loading() { ARY_init(&C, static_cast<int>(sizeof(int))); }
  ~rows_loading() {
    free(counting.line_nums);
    free(perm);
    free(ibuf);
    free(line_of_item);
    TRSACT_counts_end(&C);
  }
};

}  // namespace

int* TRSACT_load_rows(const long long* offsets, long long rows, const int* items, const char* name,
                      ARY* db) {
  rows_loading h;
  NUMTAB_end(&TRSACT_big);
  h.counting = {&h.C, name, nullptr, 0, 64, 0, 0};
  h.counting.line_nums = static_cast<int*>(malloc(h.counting.line_cap * sizeof(int)));
  if (!h.counting.line_nums) MSG_memory_error(kCountLabel, "line");
  feed_rows(offsets, rows, items, h.counting);
  const int lines = h.counting.lines;
  int k;
  long long sum;
  h.perm = perm_freq_item(&h.C, &k, ORX_min_sup, &sum);
  if (sum + lines > INT_MAX || 2LL * k + 3 > INT_MAX) MSG_number_out_of_range(kLoadLabel, name);
  // The loading pass of TRSACT_load_pass, over the rows.
  ARY_init(db, static_cast<int>(sizeof(QUEUE)));
  ARY_exp(db, lines + 2);
  const long long limit = sum + lines;
  h.ibuf = static_cast<int*>(malloc(static_cast<size_t>(limit) * sizeof(int) + 16));
  if (!h.ibuf) MSG_memory_error(kLoadLabel, "ibuf");
  QUEUE* recs = ORX_recs(db);
  recs[0].q = h.ibuf;
  h.line_of_item = static_cast<int*>(malloc(sizeof(int) * (k > 0 ? static_cast<size_t>(k) : 1)));
  if (!h.line_of_item) MSG_memory_error(kLoadLabel, "line");
  for (int i = 0; i < k; i++) h.line_of_item[i] = -1;
  load_sink sink = {static_cast<const int*>(h.C.h), &TRSACT_big, h.line_of_item, h.C.used, k,
                    h.ibuf, limit, 0, 0, recs, 0, 0, lines, false, name};
  feed_rows(offsets, rows, items, sink);
  if (sink.newlines != lines || sink.start != sum + sink.T) MSG_file_changed(kLoadLabel, name);
  db->used = sink.T;
  db->aux = k;
  // The item block now belongs to the records (q of slot 0), the table to the caller.
  h.ibuf = nullptr;
  int* perm = h.perm;
  h.perm = nullptr;
  return perm;
}
