// Edge lists and named items for the driver: the data file is converted into a dense
// transaction file (a temporary file), the usual run works on that file, and the bicliques it
// writes are mapped back into the user's ids and names when they are copied into the output.
//   edges: every line (ended by LF, CR or CRLF) that is not blank and not a comment ('%' or '#'
//          first) starts with two decimal ids, left and right (blanks, tabs or commas between
//          fields, further fields ignored). Row r is the r-th smallest left id, item k the k-th smallest right id; a row
//          lists its items ascending, each once. X lines are mapped to right ids, Y lines to
//          left ids.
//   names: every line is a row of names separated by one separator byte (detected from the
//          first non-empty line: a tab, else a comma, else a blank; or set by --sep=); item k is
//          the k-th distinct name in order of first appearance. X lines are mapped to the names
//          (in double quotes, inner quotes doubled, when one holds a blank, a tab, a CR, a quote
//          or the separator, so that they read back as the same names); Y lines keep the line
//          numbers from 0.
#pragma once
#include <cstddef>

enum class input_mode { rows, edges, names };

struct input_options {
  input_mode mode;  // rows: the data file is read as it stands
  int sep;          // the names' separator byte, or -1 to detect it
};

// Converts data_filename into a fresh temporary file (see tempfile.h) and keeps the tables that
// write_mapped needs. Returns its path, or nullptr with a message printed: a file that cannot be
// read, a line that is no edge ("Error: line N of FILE is not an edge"), an id above 2147483646,
// a names line holding a NUL byte ("Error: line N of FILE is not text"), no memory, no
// temporary file.
const char* convert_input(const char* data_filename, const input_options& in);

// What reading a data file's bytes found.
enum class input_scan { ok, bad_line, too_large, no_memory };

// Converts the data file's bytes[0, len) as convert_input converts a file, keeping the same
// tables, and hands the dense text to put(ctx, text, n) in one call when it is ok. Prints
// nothing; with input_scan::bad_line, *line is that line's number from 1.
input_scan convert_input_bytes(const char* bytes, size_t len, const input_options& in,
                              void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                              long long* line);

// Copies the biclique file at pairs_path to the descriptor fd with every member mapped back, and
// closes fd. False (message naming output_filename printed) when a write or the close fails.
bool write_mapped(const char* pairs_path, int fd, const char* output_filename);

// The same from the descriptor in (a pipe or a file, read to its end and closed; in_name names
// it in a message).
bool write_mapped_from(int in, const char* in_name, int fd, const char* output_filename);

// Releases the tables of convert_input.
void free_input_maps();

// Hands the lines of bytes[0, len) (complete bicliques: an X line, then a Y line), every member
// mapped back as write_mapped maps them, to put(ctx, text, n) in pieces, in order.
void map_pairs_text(const char* bytes, size_t len, void (*put)(void* ctx, const char* text, size_t n),
                    void* ctx);
