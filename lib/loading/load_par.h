// The loading and preparation of a large data file on several threads.
// Each routine gives exactly what its one-thread counterpart gives (the counts, the item numbering,
// every record, list and weight, their order, the item block's layout), whatever the number of
// threads. A routine that meets anything out of the ordinary (a file that is not a plain file, a
// number that the one-thread loader would keep outside its counting array, a line count near the
// int range, memory it cannot have) undoes what it did and returns false before the caller's data
// changes; the caller then runs the one-thread routine, which meets the same situation and reports
// it with its own message. No thread but the caller's ever prints or ends the process.
// The threads are started by TRSACT_par_count and live until TRSACT_par_stop (or the end of the
// process: they wait, taking no time, and a stop would make the caller wait for every one of
// them); every routine but the bitmaps returns false (or does nothing) unless TRSACT_par_count
// succeeded before it.
#pragma once
#include <cstddef>

#include "containers/ary.h"
#include "containers/barray.h"

// Threads the loading may use; the entry sets it from the miner's thread count. 1: none.
extern int TRSACT_threads;
// Data below this many bytes load on the calling thread alone (threads would cost more than
// they save); a thread takes this many bytes at least, and this many records at least in the
// preparation. Tests lower all three to reach the threaded path with small data.
extern size_t TRSACT_par_min_bytes;
extern size_t TRSACT_par_part_bytes;
extern int TRSACT_par_part_records;
// Sparse numbers (far fewer numbers than threads times the largest) are counted by sorting them
// (memory by the numbers the file holds, whatever their size), dense ones in an array per thread.
// Tests set one of these to take the array per thread (sparse_too: as long as every number is
// below TRSACT_DENSE_FLOOR) or the sorting (sorted_too) whatever the numbers.
extern bool TRSACT_par_sparse_too;
extern bool TRSACT_par_sorted_too;

// Which threaded routines did their work since the last TRSACT_par_count: bits TRSACT_PAR_*.
// For tests, which must know that the threads were reached.
extern unsigned TRSACT_par_done;
constexpr unsigned TRSACT_PAR_LOAD = 1, TRSACT_PAR_PREPARE = 2, TRSACT_PAR_OCC = 4,
                   TRSACT_PAR_BITMAPS = 8, TRSACT_PAR_SORTED = 16;

// The counting pass of TRSACT_file_count on threads, for a plain data file (or TRSACT_text) of at
// least TRSACT_par_min_bytes: reads the file once into memory, counts it there and creates C and
// *lines (TRSACT_big stays empty). C is the counting pass's array, or, when the numbers were
// counted by sorting them, the same counts indexed by the numbers' ranks (the distinct numbers
// in increasing order): TRSACT_perm_freq_item then meets the same counts in the same order and
// numbers the items as it does for the one-thread counts, and TRSACT_par_numbers turns the ranks
// of its table back into numbers. false: nothing made, nothing kept.
bool TRSACT_par_count(const char* path, ARY* C, int* lines);
// The loading pass of TRSACT_load_pass on threads, over the text TRSACT_par_count read; only after
// it returned true. Same arguments, result and messages as TRSACT_load_pass; releases the text.
// false, only for counts by rank (when the memory for the records cannot be had): nothing made,
// the threads' memory released; the caller runs both one-thread passes from the start.
bool TRSACT_par_load(const char* path, ARY* C, int k, int sum, int lines, ARY* db);
// After TRSACT_par_load: turns the first k entries of the table of TRSACT_perm_freq_item from
// ranks into numbers when the counts were by rank; nothing otherwise.
void TRSACT_par_numbers(int* perm, int k);
// TRSACT_merge_same and then TRSACT_sort_size on threads (the work areas of TRSACT_shurink_init
// are neither needed nor touched). false: db is as it was.
bool TRSACT_par_prepare(ARY* db);
// What the entry does to ORX_db and ORX_occ between clearing the state and allocating the lists:
// numbers every record (head = position) and sets every item's tail (records holding it) and
// limit (their weight). false: nothing changed, the counts are left to the one-thread routine
// (also when a count is out of range, which it then reports).
bool TRSACT_par_occ_count();
// ORX_fill_occ (ORX_occ, n - 1, ORX_db) on threads, for lists allocated after a successful
// TRSACT_par_occ_count (and emptied again).
void TRSACT_par_occ_fill();
// Releases the memory that the routines above kept; the threads stay. Idempotent.
void TRSACT_par_end();
// TRSACT_par_end, and stops the threads. Idempotent.
void TRSACT_par_stop();

// The bitmaps of TRSACT_sparse_adjmat for BA (db->used records, allocated by the caller), on
// the loading's threads (or new ones, kept like them) when the database is large. false: no
// bitmap made, BA untouched.
bool TRSACT_par_bitmaps(const ARY* db, BARRAY* BA);
