// Edge lists and names files read from bytes in memory: the one reader of both formats, used by
// the miner's in-process mapping (readers/input.h) and by the driver's conversion into a dense
// file (readers/input_convert.h). The formats themselves are described in those two headers.
// The functions on std::vector and std::string throw std::bad_alloc when memory runs out; the
// INPUT_dense_ calls, which the driver (built without exceptions) uses, catch it and say so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a reading of a data file's bytes found: all read, a line that is not an edge (or not text),
// a number out of range (an id above 2147483646, more names than item numbers); no memory is
// only ever returned by the INPUT_dense_ calls.
enum INPUT_SCAN {
  INPUT_SCAN_OK = 0,
  INPUT_SCAN_BAD_LINE = 1,
  INPUT_SCAN_TOO_LARGE = 2,
  INPUT_SCAN_NO_MEMORY = 3,
};

// Appends every edge of the edge list bytes[0, len) to edges (left << 32 | right, in file order).
// Returns an INPUT_SCAN; with INPUT_SCAN_BAD_LINE, *line is that line's number from 1. With
// edges nullptr the lines are only read and nothing is allocated.
int INPUT_read_edges(const char* bytes, size_t len, std::vector<uint64_t>* edges, long long* line);

// Sorts edges and drops repeats, then replaces text with the dense text: line r holds the right
// ids of the r-th smallest left id, ascending, separated by single blanks.
void INPUT_edges_text(std::vector<uint64_t>* edges, std::string* text);

// The same with items numbered densely: sorts edges and drops repeats, rights gets every right id
// once, ascending (item k is rights[k]), lefts line r's left id, and text line r the items of
// the r-th smallest left id, ascending, separated by single blanks.
void INPUT_edges_ranked_text(std::vector<uint64_t>* edges, std::string* text,
                             std::vector<int>* lefts, std::vector<int>* rights);

// The separator of the names file bytes[0, len): sep_option when it is 0 or more, else a tab if
// the first non-empty line holds one, else a comma if it holds one, else a blank.
int INPUT_names_sep(const char* bytes, size_t len, int sep_option);

// The number from 1 of the first line of bytes[0, len) that holds a NUL byte (which is no text),
// or 0 when none does.
long long INPUT_nul_line(const char* bytes, size_t len);

// Reads the names file bytes[0, len) with separator sep: text gets the dense text (line r the
// numbers of line r + 1's names), names the distinct names one after another, in order of first
// appearance, and at their bounds (name d is names[at[d], at[d + 1])). Returns an INPUT_SCAN;
// with INPUT_SCAN_BAD_LINE, *line is the number from 1 of the first line holding a NUL byte.
// The lines are read in order: a line holding a NUL byte after the names have outnumbered the
// item numbers (or memory has run out) is not reached.
int INPUT_read_names(const char* bytes, size_t len, char sep, std::string* text, std::string* names,
                     std::vector<size_t>* at, long long* line);

// Appends the output form of the name s[0, len) of a file with separator sep: as it stands, or in
// double quotes with every inner quote doubled when it holds a blank, a tab, a CR, a quote or
// sep, so that the names reader, with either a blank or sep as separator, reads it back as itself.
void INPUT_put_name(std::string* out, const char* s, size_t len, char sep);

// Replaces forms with the output form (INPUT_put_name) of every name of a reading (names, at),
// each followed by one blank as numbers are, and forms_at with their bounds: name d's form and
// its blank are forms[forms_at[d], forms_at[d + 1]).
void INPUT_name_forms(const std::string& names, const std::vector<size_t>& at, char sep,
                      std::string* forms, std::vector<size_t>* forms_at);

// A conversion's results as plain arrays from malloc, the caller's to free (INPUT_dense_free).
// edges: lefts[r] is line r's left id, rights[k] item k's right id (ascending);
// names: forms_at has names + 1 entries, name d's form and its blank are
// forms[forms_at[d], forms_at[d + 1]). Arrays a conversion does not make stay nullptr.
struct INPUT_DENSE {
  int* lefts;
  size_t lefts_len;
  int* rights;
  size_t rights_len;
  char* forms;
  size_t* forms_at;
  size_t names;
};

// The edge list bytes[0, len) read (INPUT_read_edges) and numbered densely
// (INPUT_edges_ranked_text): the dense text goes to put(ctx, text, n) in one call, the tables
// into *out. Returns an INPUT_SCAN: a line that is no edge or an id out of range anywhere in the
// bytes wins over memory running out. Throws nothing (put aside); *out is emptied first and filled only
// with INPUT_SCAN_OK.
int INPUT_dense_edges(const char* bytes, size_t len, INPUT_DENSE* out,
                      void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                      long long* line);

// The names file bytes[0, len) read with the separator INPUT_names_sep gives for sep_option: the
// dense text goes to put(ctx, text, n) in one call, the names' forms into *out. Returns an
// INPUT_SCAN, the first trouble in line order winning: a line holding a NUL byte, the names
// outnumbering the item numbers, memory running out. Throws nothing (put aside); *out is
// emptied first and filled only with INPUT_SCAN_OK.
int INPUT_dense_names(const char* bytes, size_t len, int sep_option, INPUT_DENSE* out,
                      void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                      long long* line);

// Frees the arrays of *d and sets them to nullptr (lengths 0).
void INPUT_dense_free(INPUT_DENSE* d);
