// Biclique assembly with the prefix cache. Consecutive solutions of a depth-first miner share long
// prefixes, so each level keeps the rows holding its prefix, and a solution costs only the levels
// of the items after the shared prefix. With ascending lists (see list_order) a level is the
// intersection of the one below with its item's list, through a bit matrix for the longest
// lists. In any other list order membership is tested through the per-row counters `hits`:
// hits[r] = j means row r holds X[0] to X[j - 1], and a solution costs the list scans of its new
// items plus one scan of its first item's list.
#include "assembly/assembly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assembly/alloc.h"
#include "assembly/messages.h"
#include "progress/driver_progress.h"
#include "assembly/parallel.h"
#include "assembly/reader.h"
#include "assembly/threads.h"
#include "assembly/textio.h"

level* levels = nullptr;
int nlevels = 0;
int* hits = nullptr;
int64_t nbicliques = 0;

static size_t levels_cap = 0;  // records allocated in `levels`

bool alloc_hits() {
  hits = alloc_zeroed_of<int>(static_cast<size_t>(nlines));
  return hits != nullptr;
}

void free_hits() {
  free(hits);
  hits = nullptr;
}

// Makes room for n levels, doubling the record array; new records own no storage yet.
static bool reserve_levels(assembly_cache& c, int n) {
  size_t need = static_cast<size_t>(n);
  if (need <= c.cap) return true;
  size_t cap = c.cap * 2 > need ? c.cap * 2 : need;
  level* grown = alloc_of<level>(cap);
  if (!grown) return false;
  for (size_t j = 0; j < c.cap; j++) grown[j] = c.levels[j];
  for (size_t j = c.cap; j < cap; j++) grown[j] = level{0, 0, nullptr, 0};
  free(c.levels);
  c.levels = grown;
  c.cap = cap;
  return true;
}

// Gives lv room for need rows. The level is about to be rebuilt, so nothing is copied; room grows
// at least twofold but never beyond max_list_len, which bounds every level.
static bool reserve_rows(level& lv, size_t need) {
  if (need <= lv.cap) return true;
  size_t cap = lv.cap * 2;
  if (cap > static_cast<size_t>(max_list_len)) cap = static_cast<size_t>(max_list_len);
  if (cap < need) cap = need;
  int* buf = alloc_of<int>(cap);
  if (!buf) return false;
  free(lv.buf);
  lv.buf = buf;
  lv.cap = cap;
  return true;
}

// Whether every list holds its rows in strictly ascending order, found out at the first call
// after release_levels. Transaction lists always ascend (strictly unless a line repeats a number),
// graph lists when the lines do. Then every level ascends too, and level k is the sorted
// intersection of level k - 1 with X[k]'s list: it is computed from the two sorted arrays
// alone, the counters stay 0, and the partner set is the last level itself.
enum class list_order { unknown, ascending, any };
static list_order order_of_lists = list_order::unknown;

row_bitmap_tuning row_bitmap_sizes = row_bitmap_defaults;

// With ascending lists, the longest lists also as columns of a bit matrix over the rows, kept as
// groups of 64 columns: word r of group g holds row r's bits of columns 64g to 64g + 63, set when
// the column's list holds r. A deep level is usually a few rows while its new item's list holds
// thousands (euall, 1 1: levels of about ten rows against lists of 256 and more rows make 97% of
// the entries a list scan would read); the matrix tests a row of the level in one load. The
// longest lists come first, so the most used bits are packed eight rows to a cache line in group
// 0, and the levels of a solution and of the solutions after it keep meeting the same rows.
// column_of_slot[x] is the column of list x, or -1. Made by settle_list_order, read-only
// afterwards, so the threads of the assembly share them.
static uint64_t* row_bits = nullptr;
static int* column_of_slot = nullptr;

static void release_cache_levels(assembly_cache& c) {
  for (size_t j = 0; j < c.cap; j++) free(c.levels[j].buf);
  free(c.levels);
  c.levels = nullptr;
  c.cap = 0;
  c.nlevels = 0;
}

static void release_row_bitmaps() {
  free(row_bits);
  free(column_of_slot);
  row_bits = nullptr;
  column_of_slot = nullptr;
}

void release_levels() {
  assembly_cache c{levels, levels_cap, nlevels, hits};
  release_cache_levels(c);
  levels = nullptr;
  levels_cap = 0;
  nlevels = 0;
  order_of_lists = list_order::unknown;
  release_row_bitmaps();
}

static list_order find_list_order() {
  if (!lists) return list_order::any;
  for (int x = 0; x < nslots; x++) {
    const int* list = lists[x];
    if (!list) continue;
    for (int t = 2; t <= list[0]; t++) {
      if (list[t] <= list[t - 1]) return list_order::any;
    }
  }
  return list_order::ascending;
}

// A list that may get a column: its index and its length.
struct long_list {
  int slot;
  int len;
};

// Longer lists first; among equal lengths the lower index, so the choice never depends on qsort.
static int cmp_long_list(const void* a, const void* b) {
  const long_list& x = *static_cast<const long_list*>(a);
  const long_list& y = *static_cast<const long_list*>(b);
  if (x.len != y.len) return x.len > y.len ? -1 : 1;
  return (x.slot > y.slot) - (x.slot < y.slot);
}

// The most columns: eight groups.
constexpr int max_row_groups = 8;

// Gives columns to the longest lists of at least min_len rows, at most max_columns of them and
// as many as a matrix of max_bytes holds. The matrix only saves time, so without memory for it
// there is none and nothing is reported.
static void make_row_bitmaps() {
  release_row_bitmaps();
  const row_bitmap_tuning& t = row_bitmap_sizes;
  if (!lists || nslots <= 0 || nlines <= 0 || t.min_len < 1 || t.max_columns < 1) return;
  size_t ncand = 0;
  for (int x = 0; x < nslots; x++) {
    if (lists[x] && lists[x][0] >= t.min_len) ncand++;
  }
  size_t columns = ncand < static_cast<size_t>(t.max_columns) ? ncand : t.max_columns;
  if (columns > 64 * max_row_groups) columns = 64 * max_row_groups;
  const size_t rows = static_cast<size_t>(nlines);
  const size_t fit = t.max_bytes / (rows * sizeof(uint64_t));  // groups within the bytes
  if (fit < max_row_groups && columns > 64 * fit) columns = 64 * fit;
  if (columns == 0) return;
  const size_t groups = (columns + 63) / 64;
  long_list* cand = static_cast<long_list*>(malloc(ncand * sizeof(long_list)));
  if (!cand) return;
  size_t j = 0;
  for (int x = 0; x < nslots; x++) {
    if (lists[x] && lists[x][0] >= t.min_len) cand[j++] = long_list{x, lists[x][0]};
  }
  if (columns < ncand) qsort(cand, ncand, sizeof(long_list), cmp_long_list);
  // groups * rows * 8 <= max_bytes, so the product does not wrap; calloc leaves the pages of
  // rows no long list holds untouched.
  row_bits = static_cast<uint64_t*>(calloc(groups * rows, sizeof(uint64_t)));
  column_of_slot = static_cast<int*>(malloc(static_cast<size_t>(nslots) * sizeof(int)));
  if (!row_bits || !column_of_slot) {
    free(cand);
    release_row_bitmaps();
    return;
  }
  for (int x = 0; x < nslots; x++) column_of_slot[x] = -1;
  for (size_t c = 0; c < columns; c++) {
    uint64_t* const group = row_bits + (c / 64) * rows;
    const int* list = lists[cand[c].slot];
    for (int e = 1; e <= list[0]; e++) {
      group[list[e]] |= uint64_t{1} << (c % 64);  // a row, below nlines
    }
    column_of_slot[cand[c].slot] = static_cast<int>(c);
  }
  free(cand);
}

// The scans of the any-order path run over every list entry of every new level. They are
// branch-free: a row is always stored at the next free place and the place advances only when
// the row matched, so a mispredicted test costs nothing; the stores stay within the room
// reserved for them. The ascending path's loops keep the same form.

// Sets the counter of every row of X[0]'s list to 1 and copies the list into level 0.
// Set, not add: a row listed twice must end with the same counter as through the cache.
static bool start_fresh(assembly_cache& c, int x0) {
  level* const levels = c.levels;
  const int* first = lists[x0];
  const int len = first[0];
  if (!reserve_rows(levels[0], static_cast<size_t>(len))) return false;
  int* buf = levels[0].buf;
  int* const counter = c.hits;
  const int* rows = first + 1;
  for (int t = 0; t < len; t++) {
    const int r = rows[t];
    counter[r] = 1;
    buf[t] = r;
  }
  levels[0].item = x0;
  levels[0].len = len;
  c.nlevels = 1;
  return true;
}

// How many leading items X shares with the cached levels.
static int shared_prefix(const assembly_cache& c, const int* X, int n) {
  int i = 0;
  while (i < c.nlevels && i < n && X[i] == c.levels[i].item) i++;
  return i;
}

// Sets the counters for the first `start` items of X and returns start, reusing the deepest
// cached level that X shares, or starting afresh from X[0]'s list (start 1); -1 without memory.
// Level start - 1 is then the root of the call: every counter raised in it belongs to its rows.
static int start_levels(assembly_cache& c, const int* X, int n) {
  const int i = shared_prefix(c, X, n);
  if (i == 0) return start_fresh(c, X[0]) ? 1 : -1;
  const level& lv = c.levels[i - 1];
  int* const counter = c.hits;
  const int* rows = lv.buf;
  const int len = lv.len;
  for (int t = 0; t < len; t++) counter[rows[t]] = i;
  c.nlevels = i;
  return i;
}

// One step of the scans below: row r is stored at buf[kept] whatever its counter, and kept and
// the counter advance only when the counter was k.
static inline int keep_row(int* counter, int r, int k, int* buf, int kept) {
  const int h = counter[r];
  const int match = h == k;
  buf[kept] = r;
  counter[r] = h + match;
  return kept + match;
}

// Appends to buf, in list order, the rows of the len at rows whose counter is k, raising each
// to k + 1; returns how many. Any list order; the whole list is scanned.
static int keep_rows_any(int* const counter, const int* rows, int len, int k, int* buf) {
  int kept = 0;
  for (int t = 0; t < len; t++) kept = keep_row(counter, rows[t], k, buf, kept);
  return kept;
}

// Builds level k from X[k]'s list in any list order: the rows whose counter is k (they hold
// X[0..k-1]) get k + 1 and are kept in list order. Every kept row is in level k - 1, so the
// smaller of the two lengths bounds the kept count; one more place takes the store after the
// last match.
static bool build_level_any(assembly_cache& c, int k, int x) {
  const int* list = lists[x];
  const int prev = c.levels[k - 1].len;
  const int len = list[0];
  const int bound = prev < len ? prev + 1 : len;
  level& lv = c.levels[k];
  if (!reserve_rows(lv, static_cast<size_t>(bound))) return false;
  const int kept = keep_rows_any(c.hits, list + 1, len, k, lv.buf);
  assert(kept <= prev);
  lv.item = x;
  lv.len = kept;
  c.nlevels = k + 1;
  return true;
}

// The partner set in any list order: the rows of X[0]'s list whose counter is n, in that order.
// Every raised counter belongs to a row of X[0]'s list, so this scan also restores all to 0.
// Y[m] is stored at every step; m never passes the step index, so it stays inside Y.
static int finish_any(int* const counter, int x0, int n, int* Y) {
  const int* first = lists[x0];
  const int len = first[0];
  assert(len <= max_list_len);
  const int* rows = first + 1;
  int m = 0;
  for (int t = 0; t < len; t++) {
    const int r = rows[t];
    Y[m] = r;
    m += counter[r] == n;
    counter[r] = 0;
  }
  return m;
}

// The three intersections of an ascending level a (na >= 1 rows) with an ascending list b (nb
// rows) into out, which has room for na rows: each keeps the rows of a that b holds, in a's
// order, and returns how many. Each stores a's current row at out[kept] at every step and
// advances kept on a match, so kept never passes the step index.

// Through b's column c of the bit matrix: one load per row of a, whatever b's length.
static int intersect_bits(const int* a, int na, int c, int* out) {
  const uint64_t* const group = row_bits + static_cast<size_t>(c / 64) * static_cast<size_t>(nlines);
  const int shift = c % 64;
  int kept = 0;
  for (int i = 0; i < na; i++) {
    const int r = a[i];
    out[kept] = r;
    kept += static_cast<int>((group[r] >> shift) & 1);
  }
  return kept;
}

// By a merge of the two: for lists not much longer than the level. It ends with a, so b is read
// only up to a's last row.
static int intersect_merge(const int* a, int na, const int* b, int nb, int* out) {
  int i = 0, j = 0, kept = 0;
  while (i < na && j < nb) {
    const int x = a[i], y = b[j];
    out[kept] = x;
    kept += x == y;
    i += x <= y;
    j += y <= x;
  }
  return kept;
}

// By a search in b for each row of a, for one of the two far longer than the other: the rows of
// the shorter one are searched in the longer one, and the result is the same ascending set
// either way. Here a is the shorter one and out has room for na rows.
// Invariant: every row of b before j is below the current row of a.
static int intersect_search(const int* a, int na, const int* b, int nb, int* out) {
  int j = 0, kept = 0;
  for (int i = 0; i < na && j < nb; i++) {
    const int x = a[i];
    // The first place at or after j whose row is not below x, or nb: the halving keeps
    // base[0] < x for every base it moves to, and ends with len 1.
    const int* base = b + j;
    int len = nb - j;
    while (len > 1) {
      const int half = len >> 1;
      base = base[half - 1] < x ? base + half : base;
      len -= half;
    }
    j = static_cast<int>(base - b) + (*base < x);
    out[kept] = x;
    kept += j < nb && b[j] == x;
  }
  return kept;
}

// A list with a column is intersected through it (intersect_bits). Without one, when either of
// the level and the list is at least this many times the other's length, by searching the
// shorter in the longer; otherwise by the merge.
constexpr int search_ratio = 32;

static int intersect_level(const int* a, int na, const int* b, int nb, int* out) {
  if (na == 0 || nb == 0) return 0;
  if (nb / na >= search_ratio) return intersect_search(a, na, b, nb, out);
  if (na / nb >= search_ratio) return intersect_search(b, nb, a, na, out);
  return intersect_merge(a, na, b, nb, out);
}

// The partner set of ascending lists: level 0 a copy of X[0]'s list, every further level the
// intersection of the one below with its item's list, Y the last level. No counter is touched.
static int partner_set_ascending(assembly_cache& c, const int* X, int n, int* Y) {
  int k = shared_prefix(c, X, n);
  if (k == 0) {
    const int* first = lists[X[0]];
    const int len = first[0];
    level& lv = c.levels[0];
    if (!reserve_rows(lv, static_cast<size_t>(len))) return -1;
    if (len > 0) memcpy(lv.buf, first + 1, static_cast<size_t>(len) * sizeof(int));
    lv.item = X[0];
    lv.len = len;
    k = 1;
  }
  c.nlevels = k;
  const int* const column_of = column_of_slot;
  // The lists of the new items lie anywhere in list_store; asking for their starts now lets
  // the loads overlap instead of each level waiting for its own. A list with a column is not
  // read at all.
  for (int j = k; j < n; j++) {
    if (!column_of || column_of[X[j]] < 0) __builtin_prefetch(lists[X[j]]);
  }
  for (; k < n; k++) {
    const level& below = c.levels[k - 1];
    level& lv = c.levels[k];
    if (!reserve_rows(lv, static_cast<size_t>(below.len))) return -1;
    const int column = column_of ? column_of[X[k]] : -1;
    if (column >= 0) {
      lv.len = intersect_bits(below.buf, below.len, column, lv.buf);
    } else {
      const int* list = lists[X[k]];
      lv.len = intersect_level(below.buf, below.len, list + 1, list[0], lv.buf);
    }
    lv.item = X[k];
    c.nlevels = k + 1;
  }
  const level& last = c.levels[n - 1];
  if (last.len > 0) memcpy(Y, last.buf, static_cast<size_t>(last.len) * sizeof(int));
  return last.len;
}

void settle_list_order() {
  if (order_of_lists != list_order::unknown) return;
  order_of_lists = find_list_order();
  if (order_of_lists == list_order::ascending) make_row_bitmaps();
}

int partner_set_in(assembly_cache& c, const int* X, int n, int s, int* Y) {
  assert(n >= 1);
  if (!reserve_levels(c, n)) return -1;
  settle_list_order();
  int m;
  if (order_of_lists == list_order::ascending) {
    m = partner_set_ascending(c, X, n, Y);
    if (m < 0) return -1;
  } else {
    int k = start_levels(c, X, n);
    if (k < 0) return -1;
    for (int j = k; j < n; j++) __builtin_prefetch(lists[X[j]]);
    for (; k < n; k++) {
      if (!build_level_any(c, k, X[k])) return -1;
    }
    m = finish_any(c.hits, X[0], n, Y);
  }
  if (m != s) msg_inconsistent_support(m, s);
  return m;
}

int partner_set(const int* X, int n, int s, int* Y) {
  assembly_cache c{levels, levels_cap, nlevels, hits};
  const int m = partner_set_in(c, X, n, s, Y);
  levels = c.levels;
  levels_cap = c.cap;
  nlevels = c.nlevels;
  return m;
}

bool is_mirror(const int* X, const int* Y, int n) {
  const int y = Y[0];
  for (int i = 0; i < n; i++) {
    if (X[i] < y) return false;
    if (X[i] == y) msg_self_loop();
  }
  return true;
}

// Opens the output file for writing, created or emptied. Returns its descriptor; -1 when it cannot
// be opened (message printed, not fatal); -2 when it is the open solution file itself or cannot be
// emptied (message printed, fatal). It is opened before it is emptied, so that the solution file
// reached under another name is recognised before a byte of it is lost.
static int open_output(const char* path, FILE* solution, const char* solution_filename) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    msg_cannot_write(path);
    return -1;
  }
  struct stat out_st, sol_st;
  if (fstat(fd, &out_st) == 0 && fstat(fileno(solution), &sol_st) == 0 &&
      out_st.st_dev == sol_st.st_dev && out_st.st_ino == sol_st.st_ino) {
    close(fd);
    msg_output_is_solution(solution_filename);
    return -2;
  }
  if (S_ISREG(out_st.st_mode) && ftruncate(fd, 0) != 0) {
    close(fd);
    msg_write_failed(path);
    return -2;
  }
  return fd;
}

// Reads the next solution: its size n, then its items (the first max_line_len into X, the rest
// read and dropped), then its support s. False when the file ends or stops inside a solution.
static bool read_solution(token_scanner& in, int* X, int& n, int& s) {
  return scan_solution(in, X, max_line_len, n, s);
}

// The thresholds: in graph mode a solution is taken from the side whose size does not exceed its
// support; its mirror with the sides exchanged is the one written.
static bool passes_thresholds(bool graph, int n, int s, int sup_bound, int size_bound) {
  if (graph && s < n) return false;
  return n >= size_bound && s >= sup_bound;
}

// True when X fits its buffer and every item has a list, whose index into lists then goes to
// slots[i]; otherwise prints why, naming the first offending item. Only a foreign solution file or
// an asymmetric graph gets here with false.
// The leading items that equal the items of the cached levels c (the previous solution's) were
// checked then, and a dense item is its own index: they pass without a look at their lists.
static bool items_are_valid(const int* X, int n, int* slots, const assembly_cache& c) {
  if (n > max_line_len) {
    msg_too_many_items(max_line_len);
    return false;
  }
  int i = 0;
  for (const int known = c.nlevels < n ? c.nlevels : n; i < known; i++) {
    const int x = X[i];
    if (x != c.levels[i].item || static_cast<unsigned>(x) >= static_cast<unsigned>(dense_ids)) break;
    slots[i] = x;
  }
  for (; i < n; i++) {
    int x = X[i];
    // A dense item with a column of the bit matrix has a list; the column is read next anyway.
    if (column_of_slot && static_cast<unsigned>(x) < static_cast<unsigned>(dense_ids) &&
        column_of_slot[x] >= 0) {
      slots[i] = x;
      continue;
    }
    if (x < 0 || x >= nids) {
      msg_item_out_of_range(x);
      return false;
    }
    const int slot = lists ? list_slot(x) : -1;
    if (slot < 0 || !lists[slot]) {
      msg_item_no_list(x);
      return false;
    }
    slots[i] = slot;
  }
  return true;
}

// Two lines per biclique, every number followed by one blank.
static void put_biclique(out_writer& out, const int* X, int n, const int* Y, int m) {
  put_line(out, n, X);
  put_line(out, m, Y);
}

// How many numbers from 0 on the output can hold: row (graph: vertex) numbers below nlines,
// items below nids, sizes up to max_line_len and max_list_len. Items are counted only up to
// nslots, so sparse large item numbers do not make a table of texts for numbers never written.
static int text_count() {
  int64_t count = nlines > nslots ? nlines : nslots;
  if (max_line_len >= count) count = static_cast<int64_t>(max_line_len) + 1;
  if (max_list_len >= count) count = static_cast<int64_t>(max_list_len) + 1;
  return count < writer_max_texts ? static_cast<int>(count) : writer_max_texts;
}

// The loop over all solutions; returns the number written, or -1 when memory is exhausted.
// The lists are reached through the items' indices in `slots`; the items themselves are written.
static int64_t assemble(token_scanner& in, out_writer& out, bool graph, int sup_bound,
                        int size_bound, int* X, int* slots, int* Y) {
  int64_t count = 0;
  int n, s;
  while (read_solution(in, X, n, s)) {
    if (!passes_thresholds(graph, n, s, sup_bound, size_bound)) continue;
    if (!items_are_valid(X, n, slots, assembly_cache{levels, levels_cap, nlevels, hits})) continue;
    int m = partner_set(slots, n, s, Y);
    if (m < 0) return -1;
    if (graph && n == m && is_mirror(X, Y, n)) continue;
    put_biclique(out, X, n, Y, m);
    count++;
    progress_set_bicliques(count);
  }
  return count;
}

bool worker_init(assembly_worker& w, const assembly_rules& rules, const text_table& texts) {
  w = assembly_worker{};
  w.rules = rules;
  w.texts = texts;
  w.cache.hits = alloc_zeroed_of<int>(static_cast<size_t>(nlines));
  w.X = alloc_of<int>(static_cast<size_t>(max_line_len));
  w.S = alloc_of<int>(static_cast<size_t>(max_line_len));
  w.Y = alloc_of<int>(static_cast<size_t>(max_list_len));
  w.in = alloc_of<token_scanner>(1);
  return w.cache.hits && w.X && w.S && w.Y && w.in;
}

void worker_borrow_globals(assembly_worker& w, const assembly_rules& rules, out_writer& out,
                           int* X, int* S, int* Y, token_scanner* in) {
  w = assembly_worker{};
  w.direct = &out;
  const text_table texts = writer_texts(out);
  w.rules = rules;
  w.texts = texts;
  w.cache = assembly_cache{levels, levels_cap, nlevels, hits};
  w.X = X;
  w.S = S;
  w.Y = Y;
  w.in = in;
}

void worker_return_globals(assembly_worker& w) {
  levels = w.cache.levels;
  levels_cap = w.cache.cap;
  nlevels = w.cache.nlevels;
  w = assembly_worker{};
}

void worker_release(assembly_worker& w) {
  release_cache_levels(w.cache);
  free(w.cache.hits);
  free(w.X);
  free(w.S);
  free(w.Y);
  free(w.in);
  w = assembly_worker{};
}

void text_clear(assembly_text& t) {
  t.out_len = 0;
  t.msgs.len = 0;
  t.msgs.lost = false;
  t.nnotes = 0;
  t.count = 0;
}

void text_release(assembly_text& t) {
  free(t.out);
  free(t.msgs.text);
  free(t.note_at);
  free(t.note_end);
  t = assembly_text{};
}

// Room for one biclique of n and m members at the end of w.out, doubling it.
static bool reserve_text(assembly_text& w, int n, int m) {
  const size_t need = (static_cast<size_t>(n) + static_cast<size_t>(m) + 2) * max_int_text + 2;
  if (w.out_cap - w.out_len >= need) return true;
  size_t cap = w.out_cap * 2 > w.out_len + need ? w.out_cap * 2 : w.out_len + need + (1 << 16);
  char* grown = alloc_of<char>(cap);
  if (!grown) return false;
  if (w.out_len > 0) memcpy(grown, w.out, w.out_len);
  free(w.out);
  w.out = grown;
  w.out_cap = cap;
  return true;
}

// Records that the messages so far come before output byte at; false without memory.
static bool add_note(assembly_text& w, size_t at) {
  if (w.nnotes == w.notes_cap) {
    const size_t cap = w.notes_cap ? w.notes_cap * 2 : 64;
    size_t* grown_at = alloc_of<size_t>(cap);
    size_t* grown_end = grown_at ? alloc_of<size_t>(cap) : nullptr;
    if (!grown_end) {
      free(grown_at);
      return false;
    }
    for (size_t i = 0; i < w.nnotes; i++) {
      grown_at[i] = w.note_at[i];
      grown_end[i] = w.note_end[i];
    }
    free(w.note_at);
    free(w.note_end);
    w.note_at = grown_at;
    w.note_end = grown_end;
    w.notes_cap = cap;
  }
  w.note_at[w.nnotes] = at;
  w.note_end[w.nnotes] = w.msgs.len;
  w.nnotes++;
  return true;
}

int assemble_solution(assembly_worker& w, const int* X, int n, int s) {
  const assembly_rules& r = w.rules;
  if (!passes_thresholds(r.graph, n, s, r.sup_bound, r.size_bound)) return -1;
  if (!items_are_valid(X, n, w.S, w.cache)) return -1;
  const int m = partner_set_in(w.cache, w.S, n, s, w.Y);
  if (m < 0) return -2;
  if (r.graph && n == m && is_mirror(X, w.Y, n)) return -1;
  return m;
}

// One solution of the loop of assemble, its biclique appended to w.out; false without memory.
static bool assemble_one(assembly_worker& w, int n, int s) {
  const int m = assemble_solution(w, w.X, n, s);
  if (m == -1) return true;
  if (m < 0) return false;
  assembly_text& t = *w.text;
  if (w.direct) {
    put_biclique(*w.direct, w.X, n, w.Y, m);
    t.count++;
    return true;
  }
  if (!reserve_text(t, n, m)) return false;
  char* end = line_text(w.texts, t.out + t.out_len, n, w.X);
  end = line_text(w.texts, end, m, w.Y);
  t.out_len = static_cast<size_t>(end - t.out);
  t.count++;
  return true;
}

// How the bytes from a solution's start at pos on end, when read_solution found no complete
// solution there: only white space left, a solution cut off by len, or a token that is no number.
static run_end end_of_run(assembly_worker& w, const char* bytes, size_t len, size_t pos) {
  scanner_init_bytes(*w.in, bytes + pos, len - pos);
  const char* base = bytes + pos;
  size_t after = 0;  // just past the last number read
  size_t numbers = 0;
  int value;
  while (scan_int(*w.in, value)) {
    numbers++;
    after = static_cast<size_t>(reinterpret_cast<const char*>(w.in->p) - base);
  }
  for (size_t i = pos + after; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return run_end::stopped;
  }
  return numbers == 0 ? run_end::clean : run_end::tail;
}

run_end assemble_text(assembly_worker& w, const char* bytes, size_t len, size_t& pos,
                      size_t out_limit) {
  assembly_text& t = *w.text;
  if (!w.direct) msg_capture(&t.msgs);
  token_scanner& in = *w.in;
  scanner_init_bytes(in, bytes + pos, len - pos);
  const char* base = bytes + pos;
  run_end end = run_end::clean;
  for (;;) {
    const size_t start = pos + static_cast<size_t>(reinterpret_cast<const char*>(in.p) - base);
    if (t.out_len >= out_limit && !w.direct) {
      pos = start;
      end = run_end::full;
      break;
    }
    int n, s;
    if (!read_solution(in, w.X, n, s)) {
      pos = start;
      end = end_of_run(w, bytes, len, start);
      break;
    }
    const size_t at = t.out_len;
    const size_t said = t.msgs.len;
    bool ok = assemble_one(w, n, s);
    if (t.msgs.len != said && !add_note(t, at)) ok = false;
    if (!ok || t.msgs.lost) {
      pos = start;
      end = run_end::failed;
      break;
    }
  }
  // The writing thread's messages go where its messages go, which may be a sink of its own.
  if (!w.direct) msg_capture(nullptr);
  return end;
}

// Whether only white space follows the last number read, at bytes[from, len).
static bool only_blanks(const char* bytes, size_t from, size_t len) {
  for (size_t i = from; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}

run_end continue_solution(assembly_worker& w, pending_solution& p, const char* bytes, size_t len,
                          size_t& pos) {
  token_scanner& in = *w.in;
  scanner_init_bytes(in, bytes + pos, len - pos);
  const char* base = bytes + pos;
  size_t after = 0;  // just past the last number read, from base
  auto next = [&](int& value) {
    if (!scan_int(in, value)) return false;
    after = static_cast<size_t>(reinterpret_cast<const char*>(in.p) - base);
    return true;
  };
  auto cut = [&]() { return only_blanks(bytes, pos + after, len) ? run_end::tail : run_end::stopped; };
  if (!p.have_size) {
    if (!next(p.n)) return cut();
    p.have_size = true;
    p.read = 0;
  }
  for (; p.read < p.n; p.read++) {
    int item;
    if (!next(item)) return cut();
    if (p.read < max_line_len) w.X[p.read] = item;
  }
  int s;
  if (!next(s)) return cut();
  pos += after;
  assembly_text& t = *w.text;
  if (!w.direct) msg_capture(&t.msgs);
  const size_t at = t.out_len;
  const size_t said = t.msgs.len;
  bool ok = assemble_one(w, p.n, s);
  if (t.msgs.len != said && !add_note(t, at)) ok = false;
  if (!w.direct) msg_capture(nullptr);
  p = pending_solution{false, 0, 0};
  return ok && !t.msgs.lost ? run_end::clean : run_end::failed;
}

// The assembly of the open solution file into the open output fd (closed here), with threads
// when they are worth it or the file is followed: the count, or -1 (message printed).
static int64_t assemble_file(FILE* solution, int fd, const char* output_filename, int data_type,
                             int sup_bound, int size_bound, const solution_follow* follow) {
  // The scanner and the writer hold block buffers, so they live on the heap, not the stack.
  token_scanner* in = alloc_of<token_scanner>(1);
  out_writer* out = alloc_of<out_writer>(1);
  int* X = alloc_of<int>(static_cast<size_t>(max_line_len));
  int* slots = alloc_of<int>(static_cast<size_t>(max_line_len));
  int* Y = alloc_of<int>(static_cast<size_t>(max_list_len));
  int64_t count = -1;
  progress_watch(fileno(solution));
  if (in && out && X && slots && Y) {
    scanner_init_stream(*in, solution);
    writer_init(*out, fd, output_filename);
    writer_make_texts(*out, text_count());
    if (follow || worth_threads(solution, driver_threads)) {
      settle_list_order();
      const assembly_rules rules{data_type != 0, sup_bound, size_bound};
      count = assemble_parallel(solution, *out, rules, driver_threads, X, slots, Y, in, follow);
    } else {
      count = assemble(*in, *out, data_type != 0, sup_bound, size_bound, X, slots, Y);
    }
    if (!writer_close(*out)) count = -1;
  } else {
    close(fd);
  }
  release_levels();
  free(in);
  free(out);
  free(X);
  free(slots);
  free(Y);
  progress_watch(-1);
  return count;
}

bool write_bicliques(const char* solution_filename, int data_type, int sup_bound, int size_bound,
                     const char* output_filename) {
  nbicliques = 0;
  FILE* solution = fopen(solution_filename, "r");
  if (!solution) {
    msg_cannot_read(solution_filename);
    return true;
  }
  int fd = open_output(output_filename, solution, solution_filename);
  if (fd < 0) {
    fclose(solution);
    return fd == -1;
  }
  const int64_t count =
      assemble_file(solution, fd, output_filename, data_type, sup_bound, size_bound, nullptr);
  fclose(solution);
  if (count < 0) return false;
  // The count line ends the run's output: the status line is gone before it.
  progress_stop();
  msg_count(count);
  nbicliques = count;
  return true;
}

int64_t write_bicliques_following(FILE* solution, int fd, const char* output_filename,
                                  int data_type, int sup_bound, int size_bound,
                                  const solution_follow& follow) {
  return assemble_file(solution, fd, output_filename, data_type, sup_bound, size_bound, &follow);
}
