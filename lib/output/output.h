// Solution output: one text line per solution ("size item... support\n", items as data-file
// numbers in itemset order), written through a 100000-byte buffer that is flushed after a line
// that leaves more than 99000 bytes in it, and once more at the end.
// Under a library call the lines are records instead (fprint_set_records): the same buffers and
// the same ways through the thread machinery, and where the bytes would be written to the file
// they are decoded and each solution is handed to the caller.
#pragma once
#include <cstddef>
#include <cstdio>

#include "miner/state.h"

constexpr int FPRINT_BUF_SIZE = 100000;
constexpr int FPRINT_FLUSH_MARK = 99000;

// Per thread: a search thread gathers its lines in a buffer of its own (see threads/).
extern ORX_TLS char* fprint_buf;  // FPRINT_BUF_SIZE bytes
extern ORX_TLS char* fprint_ptr;   // write position: bytes fprint_buf .. fprint_ptr are not yet written
extern FILE* fprint_fp;    // the solution file

// Per thread: where a full buffer goes instead of the solution file, or none (the file). A search
// thread that shares the run hands its bytes to the thread machinery, which writes them in order
// or copies what it keeps; the thread goes on in the same buffer.
extern ORX_TLS void (*fprint_sink)(const char* data, size_t len);

// Opens the solution file with mode "w+" (created or truncated) and resets the write position.
// Exits with "fprint_int_init:file open error NAME\n" and status 1 when it cannot be opened.
void fprint_int_init(const char* name);
// Appends v in decimal (0 for a value of 0 or less) at the write position; the caller leaves
// room for the at most 10 digits.
void fprint_int(int v);
// Appends the current solution (size, ORX_perm of each ORX_itemset entry, ORX_cur_sup) and
// writes the whole buffer when the line leaves more than FPRINT_FLUSH_MARK bytes in it. A line
// that might not fit in the room left is preceded by a flush, and one longer than the whole
// buffer goes out in pieces; the file's bytes are the same. A failed write ends the process with
// "ORX_output_itemset:file write error NAME\n" and status 1.
void ORX_output_itemset(int size);
// Makes ORX_output_itemset write item number d (ORX_perm's value) as the bytes
// text[at[d], at[d + 1]) (a name and its blank) instead of the number; nullptr writes numbers.
void fprint_set_names(const char* text, const size_t* at);
// Writes what the buffer holds and closes the file; a failed write or close ends the process
// with "fprint_int_close:file write error NAME\n" and status 1.
void fprint_int_close();
// Hands what the buffer holds to the sink (or writes it to the file) and empties the buffer.
void fprint_drain();
// Writes len bytes to the solution file; a failed write ends the process with
// "LABEL:file write error NAME\n" and status 1.
void fprint_write(const char* data, size_t len, const char* label);
// Copies len bytes of the file open as in_fd, from offset on, to the end of what was written of the
// solution file, file to file inside the kernel (no copy through the process). False, with nothing
// written, when the kernel cannot do that for these two files (the solution file is neither a
// regular file nor a device, or the call is not supported); a failed write ends the process with
// "LABEL:file write error NAME\n" and status 1, as fprint_write does.
bool fprint_send(int in_fd, long long offset, size_t len, const char* label);
// Closes the solution file if it is still open, unchecked and without writing the buffer, and
// resets the write position and the record mode: the state a fresh process starts with. Used by
// ORX_release.
void fprint_release();

// Receives one solution: its items (ORX_perm's values, in itemset order, valid during the call),
// their number and the support. Returns false to receive nothing more. Must not throw.
using FPRINT_VISIT = bool (*)(void* ctx, const int* items, int n, int support);
// Record mode, for at most max_items items per solution: ORX_output_itemset appends each solution
// as the native ints [n][item 1] .. [item n][support], and what would be written to the solution
// file (fprint_write, through any thread's buffer, kept chunk or scratch file) is decoded instead
// and every record passed to visit in order; a record that a write cuts is completed by the next.
// No file is opened. Throws std::bad_alloc (nothing changed) without the memory for its scratch.
// nullptr for visit returns to text and the file.
void fprint_set_records(FPRINT_VISIT visit, void* ctx, int max_items);
// Receives the record stream itself: pieces of it in order, cut anywhere (a record, even one of
// its ints, may span two pieces). Returns false to receive nothing more. Must not throw.
using FPRINT_STREAM = bool (*)(void* ctx, const char* data, size_t len);
// Record mode with the stream handed to stream as it is, for a receiver that decodes the records
// itself (on threads of its own, say); nullptr returns to text and the file.
void fprint_set_record_stream(FPRINT_STREAM stream, void* ctx);
// Record mode on a threaded run: the records are decoded and visited on a thread of their own
// (output/record_relay.h), in the same order, while the search threads go on. False when that
// thread cannot be had: they are decoded where they are written, as without it.
bool fprint_relay_records();
// Record mode: decodes what the buffer still holds, the end of the output. Afterwards every record
// has been passed on (or visit has refused one). poll, when set, is called every 20 ms while the
// records of a threaded run are still being visited.
void fprint_records_end(void (*poll)() = nullptr);
