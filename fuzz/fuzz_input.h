// The edge and names readers as the fuzz targets of both programs expect them: the input's layout
// (byte 0 chooses edges or names and the names' separator option), and a plain reading of the
// bytes by the rules of the README to check the programs' buffer-level readers and name writers
// against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the first byte of an input asks for: names (else edges), and the --sep value (-1: none).
struct fuzz_input_mode {
  bool names;
  int sep_option;
};
fuzz_input_mode fuzz_input_decode(uint8_t byte);

// An edge list read plainly. status: 0 read, 1 a line that is not an edge, 2 an id above
// 2147483646; line: the failing line's number from 1; edges: those of the lines before it.
struct fuzz_edges {
  int status = 0;
  long long line = 0;
  std::vector<std::pair<long long, long long>> edges;  // left, right, in file order
};
fuzz_edges fuzz_read_edges(const std::string& bytes);

// A names file read plainly. bad: a NUL byte, on line `line` (from 1); sep: the separator used;
// lines: each line's names in order, repeats kept; names: the distinct names by first appearance.
struct fuzz_names {
  bool bad = false;
  long long line = 0;
  char sep = ' ';
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> names;
};
fuzz_names fuzz_read_names(const std::string& bytes, int sep_option);

// The names of one line (no newline; a CR at its end already dropped) with separator sep.
std::vector<std::string> fuzz_names_of_line(const std::string& line, char sep);

// A name as the writers must write it for a file with separator sep: quoted, inner quotes
// doubled, exactly when it holds a blank, a tab, a CR, a quote or sep.
std::string fuzz_name_form(const std::string& name, char sep);

// The dense text of a names file: line r the numbers of line r + 1's names, repeats kept.
std::string fuzz_names_text(const fuzz_names& n);
