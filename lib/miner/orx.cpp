// The miner's start-up, total line and end: reads the command line, settles the thresholds, has
// the database loaded and prepared, creates the working state and the occurrence lists, opens the
// solution file; afterwards prints the total and releases the state.
// Every size derived from n (the frequent items) or from an item's count is checked against the
// int fields it must live in before anything of that size is created, and always before the
// solution file is opened, so a run that cannot be represented leaves no file behind.
#include "miner/orx.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "containers/msg.h"
#include "containers/pages.h"
#include "readers/input.h"
#include "miner/link.h"
#include "output/output.h"
#include "threads/parallel.h"
#include "search/search.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/trsact.h"

static const char* const ORX_usage = INPUT_usage;

// atoi's reading of a command-line number (leading blanks, one sign, digits up to the first other
// character, 0 without digits), clamped to the int range instead of overflowing.
static int ORX_atoi(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = *s == '-';
  if (*s == '+' || *s == '-') s++;
  // The magnitude saturates at 2^31, which already decides the clamp either way.
  int64_t magnitude = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > 2147483648LL) magnitude = 2147483648LL;
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// Refuses a solution file that is the data file under any name (same device and inode): opening
// it with "w+" would truncate the input. A name that does not exist yet cannot be the data file.
void ORX_check_same_file(const char* data_path, const char* solution_path) {
  struct stat data_st, solution_st;
  if (stat(data_path, &data_st) != 0 || stat(solution_path, &solution_st) != 0) return;
  if (data_st.st_dev == solution_st.st_dev && data_st.st_ino == solution_st.st_ino) {
    MSG_same_file("ORX_init", solution_path);
  }
}

// No transaction was loaded: releases what loading created and ends with status 0, printing
// nothing. A named solution file is created or truncated empty, so that an earlier run's file
// never passes for this run's result.
bool ORX_ended_empty = false;

[[noreturn]] static void ORX_end_empty() {
  ORX_ended_empty = true;
  TRSACT_par_end();
  free(ORX_ibuf);
  ORX_ibuf = nullptr;
  ARY_end(&ORX_db);
  free(ORX_perm);
  ORX_perm = nullptr;
  if (ORX_flags & 1) {
    fprint_int_init(ORX_solution_path);
    fprint_int_close();
  }
  LINK_report_end();
  exit(0);
}

void ORX_init(int argc, char** argv) {
  // Option words stand in front of the usual words; the words after them are read as argv[1]
  // onwards always were.
  const int first = INPUT_parse_options(argc, argv);
  argc -= first - 1;
  argv += first - 1;
  if (argc != 5 && argc != 6) MSG_fail(ORX_usage);
  PAR_init_threads();
  TRSACT_threads = PAR_thread_count();
  ORX_ntype = ORX_atoi(argv[2]);
  ORX_min_sup = ORX_atoi(argv[3]);
  ORX_min_size = ORX_atoi(argv[4]);
  // Graph data is its own transpose, so the larger bound applies to the rows.
  if (ORX_min_size > ORX_min_sup && ORX_ntype == 1) {
    int larger = ORX_min_size;
    ORX_min_size = ORX_min_sup;
    ORX_min_sup = larger;
  }
  ORX_data_path = argv[1];
  if (argc == 6) {
    ORX_flags |= 1;
    ORX_solution_path = argv[5];
    ORX_check_same_file(ORX_data_path, ORX_solution_path);
  }
  INPUT_convert(ORX_data_path, ORX_ntype);
  ORX_perm = TRSACT_load(ORX_data_path, &ORX_db);
  ORX_nitems = ORX_db.aux;
  // The first record's list starts the one block of all item lists; preparation reorders the
  // records, so the block's start is taken now.
  if (ORX_db.cap > 0) ORX_ibuf = ORX_recs(&ORX_db)[0].q;
  if (ORX_db.used == 0) ORX_end_empty();
  ORX_prepare();
  if (ORX_flags & 1) fprint_int_init(ORX_solution_path);
}

bool ORX_init_rows(const long long* offsets, long long rows, const int* items, int ntype,
                   int min_sup, int min_size, const char* name) {
  ORX_ntype = ntype;
  ORX_min_sup = min_sup;
  ORX_min_size = min_size;
  // Graph data is its own transpose, so the larger bound applies to the rows.
  if (ORX_min_size > ORX_min_sup && ORX_ntype == 1) {
    ORX_min_size = min_sup;
    ORX_min_sup = min_size;
  }
  ORX_data_path = name;
  ORX_flags |= 1;
  ORX_perm = TRSACT_load_rows(offsets, rows, items, name, &ORX_db);
  ORX_nitems = ORX_db.aux;
  if (ORX_db.cap > 0) ORX_ibuf = ORX_recs(&ORX_db)[0].q;
  if (ORX_db.used == 0) return false;
  ORX_prepare();
  return true;
}

// Checks that every size derived from n fits the int it is stored in: the queues of 2n + 2
// elements keep 2n + 3 in their limit, ORX_sc is indexed 0 .. n.
static void ORX_check_item_count(int64_t n) {
  if (n < 0 || 2 * n + 3 > INT_MAX) MSG_number_out_of_range("ORX_init", ORX_data_path);
}

// The threaded loading keeps its scratch memory (the text, its numbers, the counters) and its
// helpers (their stacks) until the preparation ends. An allocation of the preparation that fails
// while they are held gives them up and is tried once more; the steps after it then run on this
// thread, as in the one-thread run, and a second failure ends the run with the step's message.
// malloc_or_stop is malloc with that retry; nullptr only when the second try fails too.
static void* ORX_malloc_or_stop(size_t bytes) {
  void* p = malloc(bytes);
  if (p) return p;
  TRSACT_par_stop();
  return malloc(bytes);
}

// QUEUE_init with the retry above.
static void ORX_queue_init(QUEUE* q, int size) {
  if (QUEUE_try_init(q, size)) return;
  TRSACT_par_stop();
  QUEUE_init(q, size);
}

// Allocates ORX_ary (n ints, at least one) and ORX_sc (n + 1 counters).
static void ORX_alloc_tables(int n) {
  ORX_ary = static_cast<int*>(ORX_malloc_or_stop(sizeof(int) * (n > 0 ? static_cast<size_t>(n) : 1)));
  if (!ORX_ary) MSG_memory_error("ORX_init", "ORX_ary");
  ORX_sc = static_cast<long long*>(ORX_malloc_or_stop(sizeof(long long) * (static_cast<size_t>(n) + 1)));
  if (!ORX_sc) MSG_memory_error("ORX_init", "ORX_sc");
}

// Zeroes the solution counters, the itemset marks and the occurrence records, and marks every
// item as not pending.
static void ORX_clear_state(int n) {
  for (int s = 0; s <= n; s++) ORX_sc[s] = 0;
  for (int i = 0; i < n; i++) {
    ORX_ary[i] = 0;
    QUEUE* occ = ORX_occ_rec(i);
    occ->head = 0;
    occ->tail = 0;
    occ->limit = 0;
    occ->q = nullptr;
    ORX_pending.q[n + i] = -1;
  }
}

// Numbers every record (each merge ring starts as the record alone) and counts, per item, the
// records holding it (tail) and their total weight (limit). A count that would leave no room for
// its list's two spare entries, or a weight sum beyond an int, is out of range.
static void ORX_count_occ() {
  QUEUE* recs = ORX_recs(&ORX_db);
  for (int t = 0; t < ORX_db.used; t++) {
    recs[t].head = t;
    int weight = recs[t].limit;
    const int* items = recs[t].q;
    for (int k = 0; k < recs[t].tail; k++) {
      QUEUE* occ = ORX_occ_rec(items[k]);
      if (occ->tail >= INT_MAX - 2 || occ->limit > INT_MAX - weight) {
        MSG_number_out_of_range("ORX_init", ORX_data_path);
      }
      occ->tail++;
      occ->limit += weight;
    }
  }
}

// The one block that ORX_alloc_occ_lists carves the occurrence lists from; lists made elsewhere
// (none while it is set) are freed one by one.
static int* ORX_occ_block = nullptr;

// Gives every occurrence list room for its count plus 2 entries and empties it again. The lists
// lie one after another in one block: a list each from the allocator would touch a page for
// every small list's header, one fault after another on this thread, where the fill touches the
// block's pages on every thread. The threaded loading's memory may go to make room (its counts
// stay valid); *threaded is then cleared, and the lists are filled on this thread.
static void ORX_alloc_occ_lists(bool* threaded) {
  size_t ints = 0;
  for (int i = 0; i < ORX_nitems; i++) ints += static_cast<size_t>(ORX_occ_rec(i)->tail) + 2;
  const size_t bytes = sizeof(int) * (ints > 0 ? ints : 1);
  ORX_occ_block = static_cast<int*>(malloc(bytes));
  if (!ORX_occ_block) {
    TRSACT_par_stop();
    *threaded = false;
    ORX_occ_block = static_cast<int*>(malloc(bytes));
  }
  if (!ORX_occ_block) MSG_fail_memory("ORX_init: memory short for ORX_occ[i].q");
  int* next = ORX_occ_block;
  for (int i = 0; i < ORX_nitems; i++) {
    QUEUE* occ = ORX_occ_rec(i);
    occ->q = next;
    next += static_cast<size_t>(occ->tail) + 2;
    occ->tail = 0;
  }
}

void ORX_prepare() {
  int n = ORX_nitems;
  ORX_check_item_count(n);
  TRSACT_shrink_buf = TRSACT_shurink_try_init(&ORX_db);
  if (!TRSACT_shrink_buf) {
    TRSACT_par_stop();
    TRSACT_shrink_buf = TRSACT_shurink_init(&ORX_db);
  }
  if (!TRSACT_par_prepare(&ORX_db)) {
    // Under an address-space limit the one-thread preparation runs without the loading's
    // scratch beside it, which it may need the room of.
    if (PAGES_address_limit() != SIZE_MAX) TRSACT_par_stop();
    TRSACT_merge_same(&ORX_db);
    TRSACT_sort_size(&ORX_db);
  }
  ORX_alloc_tables(n);
  ORX_maxsize = 0;
  ORX_queue_init(&ORX_cand, 2 * n + 2);
  ORX_queue_init(&ORX_itemset, n);
  ORX_queue_init(&ORX_pending, 2 * n + 2);
  ARY_init(&ORX_occ, static_cast<int>(sizeof(QUEUE)));
  if (!ARY_try_exp(&ORX_occ, n - 1)) {
    TRSACT_par_stop();
    ARY_exp(&ORX_occ, n - 1);
  }
  ORX_clear_state(n);
  bool threaded = TRSACT_par_occ_count();
  if (!threaded) ORX_count_occ();
  ORX_alloc_occ_lists(&threaded);
  if (threaded) {
    TRSACT_par_occ_fill();
  } else {
    ORX_fill_occ(&ORX_occ, n - 1, &ORX_db);
  }
  TRSACT_par_end();
}

void ORX_report_total() {
  // Every solution has at least one item, so sizes 1 .. ORX_maxsize count them all.
  ORX_total = 0;
  for (int s = 1; s <= ORX_maxsize; s++) ORX_total += ORX_sc[s];
  printf("%lld\n", ORX_total);
}

// Releases the working state that ORX_prepare created and the item block; idempotent.
static void ORX_release_working_state() {
  QUEUE_end(&ORX_cand);
  QUEUE_end(&ORX_itemset);
  QUEUE_end(&ORX_pending);
  if (ORX_occ_block) {
    for (int i = 0; i < ORX_occ.used; i++) *ORX_occ_rec(i) = {0, 0, 0, nullptr};
    free(ORX_occ_block);
    ORX_occ_block = nullptr;
  } else {
    for (int i = 0; i < ORX_occ.used; i++) QUEUE_end(ORX_occ_rec(i));
  }
  ARY_end(&ORX_occ);
  free(ORX_sc);
  ORX_sc = nullptr;
  free(ORX_ibuf);
  ORX_ibuf = nullptr;
}

void ORX_end() {
  if (ORX_flags & 1) fprint_int_close();
  ORX_release_working_state();
}

// Releases what the search normally releases itself (bitmaps, tail positions), in case a run was
// cut short in a test; one bitmap per record of ORX_db.
static void ORX_release_search_state() {
  // The small search's probe state, when a failure or a stop ended the search inside it; it also
  // points the occurrence records back at the prepared lists.
  ORX_small_end(true);
  if (ORX_BA) {
    TRSACT_adjmat_free(ORX_BA, ORX_db.used);
    ORX_BA = nullptr;
  }
  free(ORX_Tmark);
  ORX_Tmark = nullptr;
  QUEUE_end(&ORX_Tmark_moved);
}

void ORX_release() {
  TRSACT_par_stop();
  fprint_release();
  ORX_release_search_state();
  ORX_release_working_state();
  free(ORX_ary);
  free(ORX_perm);
  free(TRSACT_shrink_buf);
  QUEUE_end(&TRSACT_shrink_queue);
  ARY_end(&ORX_db);
  ORX_flags = 0;
  ORX_ntype = 0;
  ORX_min_sup = 0;
  ORX_min_size = 0;
  ORX_db = {nullptr, 0, 0, 0, -1};
  ORX_nitems = 0;
  ORX_perm = nullptr;
  ORX_occ = {nullptr, 0, 0, 0, -1};
  ORX_itemset = ORX_cand = ORX_pending = ORX_Tmark_moved = {0, 0, 0, nullptr};
  ORX_ary = nullptr;
  ORX_maxsize = 0;
  ORX_cur_sup = 0;
  ORX_total = 0;
  TRSACT_shrink_buf = nullptr;
  TRSACT_shrink_queue = {0, 0, 0, nullptr};
  TRSACT_shrink_T0 = 0;
  ORX_data_path = "";
  ORX_solution_path = nullptr;
  INPUT_release();
}
