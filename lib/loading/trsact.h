// Transaction database: loading from the data file, preparation (merge of identical transactions,
// order by length, bitmaps) and the builders of conditional databases.
// Invariant: every item list is ascending and ends with the sentinel n (ORX_nitems); records are
// QUEUEs in the transaction role (head = ring link, tail = item count, limit = weight, q = items).
#pragma once
#include <cstddef>

#include "containers/ary.h"
#include "containers/barray.h"
#include "containers/numtab.h"
#include "containers/queue.h"
#include "miner/state.h"

// Merge work areas, created once by TRSACT_shurink_init for the loaded database (T0 records):
//   buf[0 .. n]                   head table 0      buf[n+1 .. 2n+1]  head table 1
//   buf[2n+2 .. 2n+2T+1]          link table 0 (pairs next, group per record)
//   buf[2n+2T+2 .. 2n+4T+1]       link table 1
// Entries 0 .. 2n+1 are -1 whenever no merge runs. The queue's q holds value list 0 (entries
// 0 .. n) and value list 1 (n+1 .. 2n+1); its limit holds n; head and tail are 0 between uses.
extern ORX_TLS int* TRSACT_shrink_buf;
extern ORX_TLS QUEUE TRSACT_shrink_queue;
extern ORX_TLS int TRSACT_shrink_T0;  // the record count the link tables were sized for

// Checks the work areas between merges: TRSACT_shrink_buf entries 0 .. 2n + 1 are -1, the
// queue's head and tail are 0 and its limit is n (ORX_nitems). Returns nullptr when all hold,
// otherwise a description of the first that does not. For tests and fuzzers.
const char* TRSACT_check_work_areas();

// qsort comparators reading the int at the start of each element.
int cmp_int_asc(const void* a, const void* b);
int cmp_int_desc(const void* a, const void* b);

// The counts (after renumbering: the item indices) of the numbers that C does not cover: every
// number in it is at least C's cap. Made by TRSACT_file_count, empty when the numbers are dense.
extern NUMTAB TRSACT_big;

// Mapped text that both passes scan instead of the data file when set (edge lists and names,
// see input/): complete lines only. nullptr reads the file named by path.
extern const char* TRSACT_text;
extern size_t TRSACT_text_len;

// Counting pass: creates C (entry x = lines holding x among the complete lines, used = largest
// such x in C plus 1) and TRSACT_big (the same for the numbers above C's cap, which C leaves out
// when covering them would take more memory than the data justifies), and sets *lines to the
// number of newlines. Exits with a message on failure.
void TRSACT_file_count(const char* path, ARY* C, int* lines);
// Every number below this is counted in C, however few numbers the file holds.
constexpr int TRSACT_DENSE_FLOOR = 1 << 20;

// Sorts len distinct ints ascending (the items of one line).
void TRSACT_sort_items(int* items, int len);

// Releases C and TRSACT_big.
void TRSACT_counts_end(ARY* C);

// Selects the numbers of C and TRSACT_big with count >= min_sup, renumbers them by decreasing
// count (the count becomes the new index or -1) and returns the table index -> number (2 * all
// numbers counted ints, caller owns it). Sets *k (frequent items) and *sum (their total count);
// a total beyond the int range ends with "TRSACT_perm_freq_item:number out of range" naming
// ORX_data_path. A min_sup of 0 or less first moves TRSACT_big into C: every number up to the
// largest is an item then.
int* TRSACT_perm_freq_item(ARY* C, int* k, int min_sup, int* sum);

// The whole loading: fills db (see ORX_db in state.h) and returns ORX_perm. Uses ORX_min_sup.
int* TRSACT_load(const char* path, ARY* db);
// The same for rows in memory: row r holds the numbers items[offsets[r] .. offsets[r + 1]), and
// the result is TRSACT_load's for the file whose line r holds them (a number that line repeats
// counts once, a negative one is out of range as 2147483647 is). name stands for the file in
// messages. On one thread. When a failure unwinds (see containers/msg.h), what the loading made
// is given back but db's records, which ORX_release frees.
int* TRSACT_load_rows(const long long* offsets, long long rows, const int* items, const char* name,
                      ARY* db);
// The loading pass alone, for C as TRSACT_perm_freq_item left it and the counting pass's k, sum
// and lines: creates db (lines + 3 record slots, one item storage of sum + lines ints + 16
// bytes, the q of slot 0 at its start) from the complete lines of path. Ends with
// "TRSACT_load:data file changed while loading" when the file no longer matches the counts.
void TRSACT_load_pass(const char* path, ARY* C, int k, int sum, int lines, ARY* db);

// Creates TRSACT_shrink_queue and returns the new TRSACT_shrink_buf for db (caller stores it);
// sets TRSACT_shrink_T0 to db's used. Reads n from ORX_nitems.
int* TRSACT_shurink_init(ARY* db);
// The same for a search thread's own work areas: none (nothing kept) when memory runs out.
int* TRSACT_shurink_try_init(ARY* db);
// Merges identical transactions of db in place (survivor gets the summed weight); sets used.
// Needs the work areas of TRSACT_shurink_init for at least db's used records.
void TRSACT_merge_same(ARY* db);
// Orders db's records by decreasing length; equal lengths by decreasing position before. Uses
// the work areas when every length is at most 2n + 1, tables of its own for longer records.
void TRSACT_sort_size(ARY* db);
// Returns db->used bitmaps: one of n bits for every record of at least n / 300 items, none else.
BARRAY* TRSACT_sparse_adjmat(ARY* db);
// Releases what TRSACT_sparse_adjmat made for T records (nothing for none).
void TRSACT_adjmat_free(BARRAY* BA, int T);
// The one mapped block holding every bitmap when the threads made them, and its length (none
// otherwise: one allocation per bitmap).
extern uint32_t* TRSACT_adjmat_block;
extern size_t TRSACT_adjmat_block_len;

// Small-search builder: new_db gets one record per entry t of occ_list whose items up to
// last_item with a positive count are not all absent; keeps weight and head. Allocates the
// record array and one item buffer of buf_size ints (neither for an empty occ_list); the
// caller owns both and finds the buffer as q of record slot 0. Returns the ints written.
int TRSACT_mk_freq_trsact(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size, int last_item);
// The same, and then ORX_fill_occ (ORX_occ, last_item, new_db) in one walk: for a database
// that is not merged before its lists are filled. The lists of its items must be empty.
int TRSACT_mk_freq_trsact_fill(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size,
                               int last_item);
// Large-search builder: as above over all items up to last_item, leaving out every source record
// whose first item is above first_limit; head is not taken from the source (it is set to -1).
int TRSACT_mk_freq_trsact_full(QUEUE* occ_list, ARY* new_db, ARY* db, size_t buf_size,
                               int first_limit, int last_item);
