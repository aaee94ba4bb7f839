// Biclique assembly: turns each closed itemset X of the solution file into the biclique (X, Y),
// Y being the rows that hold every item of X, and writes those that pass the thresholds.
// Invariant between two calls of partner_set: every entry of `hits` is 0, and for j < nlevels,
// levels[j].buf holds exactly the rows that hold levels[0].item to levels[j].item.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assembly/messages.h"
#include "assembly/textio.h"

// One level of the prefix cache: the rows holding the items of X at positions 0 to this one.
struct level {
  int item;    // the item of X at this position
  int len;     // entries in buf
  int* buf;    // the rows, in the order of the list of X's first item
  size_t cap;  // room of buf; only grows, so storage is reused from solution to solution
};

extern level* levels;      // the cache, as deep as the longest solution so far
extern int nlevels;        // levels valid for the previous solution
extern int* hits;          // one counter per data line, 0 between solutions
extern int64_t nbicliques; // bicliques written by the last write_bicliques

// One thread's prefix cache and hit counters; the globals above are the one-thread run's.
// A partner set does not depend on what the cache held before (the same rows in the same order
// come out of a fresh start), so every thread may start its share of the solutions afresh.
struct assembly_cache {
  level* levels;
  size_t cap;   // records allocated in levels
  int nlevels;
  int* hits;    // one counter per data line, 0 between solutions
};

// When every list ascends, the longest lists of at least min_len rows, at most max_columns of
// them (and never more than 512), also become columns of a bit matrix over the rows of at most
// max_bytes (64 columns take 8 bytes a row); a level is then intersected with such a list by one
// bit test per row of the level.
// Only speed depends on these; tests shrink them to reach the matrix with small data. Read by
// settle_list_order.
struct row_bitmap_tuning {
  int min_len;
  int max_columns;
  size_t max_bytes;
};
extern row_bitmap_tuning row_bitmap_sizes;
constexpr row_bitmap_tuning row_bitmap_defaults = {64, 512, size_t{64} << 20};

// Creates `hits` with one zero counter per data line (nlines); false when memory is exhausted.
bool alloc_hits();
void free_hits();
// Releases the prefix cache and empties it (nlevels 0).
void release_levels();

// X holds the indices into lists (list_slot) of n >= 1 items, each of which has a list; for dense
// item numbers an item is its own index.
// Fills Y with the partner set of the n >= 1 items of X, each of which has a list, and returns its
// size m; prints the inconsistent-support message when m differs from the stated support s.
// Returns -1 when the cache cannot grow (message printed). Y needs room for max_list_len rows.
int partner_set(const int* X, int n, int s, int* Y);

// partner_set on the cache c. settle_list_order must have run first when several threads call it.
int partner_set_in(assembly_cache& c, const int* X, int n, int s, int* Y);
// Finds out once whether every list ascends, which the scans of partner_set rely on; the
// threads of the assembly only read that finding.
void settle_list_order();

// For a square biclique (|X| = |Y| = n >= 1): true when it is to be dropped, that is when no item
// of X is smaller than Y[0]. Prints the self-loop message for each item equal to Y[0] met first.
bool is_mirror(const int* X, const int* Y, int n);

// Reads every solution of solution_filename, writes the bicliques that pass to output_filename,
// prints the count line and sets nbicliques. A file that cannot be opened prints its message
// and returns true with nbicliques 0 and no count line. False (message printed, no count line)
// when the output cannot be written, is the solution file itself, or memory is exhausted.
bool write_bicliques(const char* solution_filename, int data_type, int sup_bound, int size_bound,
                     const char* output_filename);

struct solution_follow;
// write_bicliques on a solution file its miner is still writing, read as it grows (see
// solution_follow), into the output fd opened by the caller (closed here), on the threads of the
// driver: the count of bicliques written, or -1 (message printed) when the output cannot be
// written or memory is exhausted. Prints no count line and leaves nbicliques alone: the caller
// knows only later whether the miner succeeded.
int64_t write_bicliques_following(FILE* solution, int fd, const char* output_filename,
                                  int data_type, int sup_bound, int size_bound,
                                  const solution_follow& follow);

// The rules that decide which solutions become bicliques.
struct assembly_rules {
  bool graph;
  int sup_bound;
  int size_bound;
};

// Bicliques and messages made by one thread for a run of solutions, waiting for the ordered
// writer. Note i: the message bytes up to note_end[i] were printed before output byte note_at[i].
struct assembly_text {
  char* out;
  size_t out_len, out_cap;
  msg_sink msgs;
  size_t* note_at;
  size_t* note_end;
  size_t nnotes, notes_cap;
  int64_t count;  // bicliques in out
};
// Empties the text, messages, notes and count, keeping the storage.
void text_clear(assembly_text& t);
void text_release(assembly_text& t);

// One thread's share of the assembly: its own cache, buffers and scanner, and the text it is
// filling. Shared read-only: the lists and the number texts.
struct assembly_worker {
  assembly_cache cache;
  int* X;  // max_line_len items
  int* S;  // max_line_len: the index into lists (list_slot) of each item of X
  int* Y;  // max_list_len rows
  token_scanner* in;
  text_table texts;
  assembly_rules rules;
  assembly_text* text;  // set by the caller before assemble_text
  // The writer itself, for the thread that writes: bicliques and messages then go straight out,
  // as in the one-thread loop, and the text only counts them.
  out_writer* direct;
};

// Sets up w; false (message printed) when memory is exhausted, and w then owns nothing that
// worker_release would not free.
bool worker_init(assembly_worker& w, const assembly_rules& rules, const text_table& texts);
void worker_release(assembly_worker& w);
// Sets up w, writing straight to out, on the one-thread run's storage: the global cache and
// counters and the given buffers, which stay owned by their makers; worker_return_globals hands
// the cache back. So the writing thread needs no memory beyond the one-thread run's.
void worker_borrow_globals(assembly_worker& w, const assembly_rules& rules, out_writer& out,
                           int* X, int* S, int* Y, token_scanner* in);
void worker_return_globals(assembly_worker& w);

// The assembly of one solution, X its n items and s its stated support, by w's rules on w's
// cache, with no I/O: returns the size m of its partner set, which is then in w.Y, when the
// biclique (X, Y) is written; -1 when the solution is skipped (a threshold, an item without a
// list, a mirror); -2 when memory ran out. Messages go where the calling thread's messages go.
int assemble_solution(assembly_worker& w, const int* X, int n, int s);

// How a run of solutions ended: the bytes ran out right after a solution (clean) or inside one
// (tail, pos is its start), the text reached its limit (full, pos is the next solution), the
// input stopped at something that is not a number (stopped: the one-thread run ends there too),
// or memory ran out (failed: message in the text's messages).
enum class run_end { clean, full, tail, stopped, failed };
// Handles the solutions of bytes[pos, len) as write_bicliques does, as if a solution started at
// pos, appending bicliques and messages to *w.text, until its output reaches out_limit. A solution never straddles len unless tail says
// so: len must follow white space or be the end of the file.
run_end assemble_text(assembly_worker& w, const char* bytes, size_t len, size_t& pos,
                      size_t out_limit);

// A solution that a run of bytes ended inside: its size once read and how many items were read
// (the first max_line_len of them in the worker's X).
struct pending_solution {
  bool have_size;
  int n;
  int read;
};
// Goes on reading the pending solution p with the numbers of bytes[pos, len) (p all false/0 for
// one that starts there). When it is complete, handles it as assemble_text would, sets pos just
// past it and returns clean; tail when the bytes end first (p keeps what was read), stopped or
// failed as for assemble_text.
run_end continue_solution(assembly_worker& w, pending_solution& p, const char* bytes, size_t len,
                          size_t& pos);
