// The MPI layer shared by ORXnew-mpi and bicdriver-mpi: the first level's candidates cut into
// units, handed out by rank 0 in serial order to whichever rank asks, and every unit's output
// bytes copied by the rank that made them into one shared file at the unit's serial offset.
//
// A rank's output of a unit lies in a file of its own (the source: a scratch file) as a list of
// pieces; the sum of their lengths is the unit's size. A request for a unit carries the sizes
// of the rank's units made ready since; rank 0 knows a unit's offset (the sum of the sizes of
// the units before it) once every earlier unit's size is known, and sends it back with the next
// answer to the unit's rank, which copies the unit to that offset with MPI-IO while its threads
// go on. At a rank's end its last sizes go to rank 0, whose answer, once every rank has ended,
// holds the offsets of that rank's remaining units. Rank 0's coordinator thread is the only
// thread of rank 0 that calls MPI while the units run; on the other ranks MPI is called by one
// search thread at a time (in MU_next) and by the main thread after the search. A failed copy
// is reported by rank 0 alone, so the job prints its message once.
#pragma once
#include <string>
#include <vector>

extern int MU_rank;
extern int MU_ranks;

// A run of bytes of the source file.
struct MU_piece {
  long long at;
  long long len;
};

// Cuts n >= 0 candidates into units (every rank the same units).
void MU_make_units(int n);
size_t MU_unit_count();

// The output file NAME of a job. The ranks write "NAME.part" in NAME's directory, which
// MU_publish renames onto NAME once every rank has closed it, so that a failed job leaves
// nothing under NAME; an existing NAME that is not a regular file (a device such as /dev/null)
// is written in place instead and stays what it is.
struct MU_target {
  const char* name;  // NAME
  std::string path;  // what the ranks write: NAME.part, or NAME in place
  bool in_place;
};

// Every rank: the target for name; false, with nothing changed, when name is a directory.
bool MU_plan_output(const char* name, MU_target& target);
// Collective: rank 0 creates the target's file empty (a stale NAME.part replaced), then, with
// open_shared, every rank opens it (MU_open_output). On success rank 0 removes an older file
// under NAME; on failure the NAME.part it made. True on every rank when the output is ready.
bool MU_start_output(const MU_target& target, bool open_shared);
// Rank 0, after every rank has closed the output: renames NAME.part onto NAME (in place there
// is nothing to do); false when the rename fails.
bool MU_publish(const MU_target& target);

// Opens the shared output file (every rank, collectively), or with one rank a plain file
// descriptor on it; false on every rank when it cannot be opened.
bool MU_open_output(const char* path);
// Where the pieces of MU_ready are read from.
void MU_set_source(int fd);
// Reports a failed copy into the output; printed once, by rank 0 (or the job's one rank), which
// then aborts the job.
void MU_set_write_error(void (*report)());

// Starts rank 0's coordinator (with more than one rank).
void MU_begin();
// The next unit for this rank: its number and candidate range lo <= f < hi; false when none is
// left. On ranks other than 0 it asks rank 0 and first copies the units whose offsets came back.
bool MU_next(int* unit, int* lo, int* hi);
// MU_next in the form of the search's source of ranges (PAR_UNITS' next): the unit taken is
// kept, for MU_finished.
bool MU_next_range(void* ctx, int* lo, int* hi);
// For the search's done, once a range's bytes are complete and end at source offset end: the
// unit they belong to (ranges finish in the order MU_next_range gave them), and in *begin where
// they start (where the previous one ended; 0 for the first).
int MU_finished(long long end, long long* begin);
// This rank's unit is complete in the source as the pieces, in order. Any thread.
void MU_ready(int unit, std::vector<MU_piece> pieces);
// After this rank's last MU_ready: the last sizes, the remaining copies, the coordinator joined
// and the output closed (a failed close goes through the write-error report).
void MU_finish();

// Prints on rank 0's standard output, in unit order, every rank's text for its units: text[u]
// of the calling rank is a list of pieces of the file text_fd (empty for units of other ranks
// or without text). Collective.
void MU_print_in_order(const std::vector<std::vector<MU_piece>>& text, int text_fd);

// Creates a scratch file in TMPDIR (or /tmp) and unlinks it at once, so nothing stays behind;
// the descriptor, or -1 with path holding the name tried.
int MU_scratch_file(std::string& path);
