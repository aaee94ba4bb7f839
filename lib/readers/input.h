// Data as users hold it: edge lists and baskets of named items, mapped in-process onto the dense
// transaction text that the loader reads. The data file is read once; the loader's two passes
// then scan the mapped text in memory (TRSACT_text) instead of the file.
//   edges: every line (ended by LF, CR or CRLF) that is not blank and not a comment ('%' or '#'
//          first) starts with two decimal ids, left and right (blanks, tabs or commas between
//          fields, further fields ignored). Transaction r is the set of right ids of the r-th smallest left id; items
//          are the right ids themselves, so solutions name them with no mapping back.
//   names: every line is a transaction of names separated by one separator byte (detected from
//          the first non-empty line: a tab, else a comma, else a blank; or set by --sep=);
//          item k is the k-th distinct name in order of first appearance, written back as the
//          name, in double quotes when the names reader would otherwise not read it back as
//          itself (INPUT_put_name).
#pragma once
#include "readers/formats.h"  // the readers of the bytes: INPUT_read_edges, INPUT_read_names, ...

enum INPUT_MODE { INPUT_ROWS = 0, INPUT_EDGES = 1, INPUT_NAMES = 2 };

extern const char* const INPUT_usage;  // the miner's usage line
extern int INPUT_mode;  // INPUT_ROWS unless an option word says otherwise
extern int INPUT_sep;   // the names' separator byte, or -1 to detect it

// What the option words say: parsed, or the reason the first refused word is refused.
enum INPUT_VERDICT {
  INPUT_PARSED,
  INPUT_UNKNOWN_WORD,
  INPUT_BAD_INPUT,        // --input with a value it does not take
  INPUT_BAD_SEP,          // --sep with a value it does not take
  INPUT_CONFLICT,         // an option given again with another value
  INPUT_SEP_NEEDS_NAMES,  // --sep without --input=names
};
struct INPUT_OPTIONS {
  int verdict;          // an INPUT_VERDICT
  int first;            // index of the first usual word (parsed)
  int mode, sep;        // the values read (parsed): INPUT_ROWS and -1 unless a word gives them
  const char* word;     // the refused word (all but INPUT_SEP_NEEDS_NAMES), else nullptr
  const char* earlier;  // with INPUT_CONFLICT the word that first gave the option, else nullptr
};

// Reads the option words in front of the usual words, only when more than five words follow the
// program name (so every four- and five-word command runs as before): words that start with
// '-' (a lone "-" is a file name), up to and including a "--" that ends them. Prints nothing and
// changes no state; words that repeat an option with the same value (the same byte for --sep)
// are taken, another value is a conflict.
INPUT_OPTIONS INPUT_scan_options(int argc, char** argv);
// INPUT_scan_options, then sets INPUT_mode and INPUT_sep (only when option words stood in front:
// four or five words leave them as they are) and returns the index of the first usual word. An unknown word ends the process with the usage line, a bad value of --input or
// --sep or a conflict with its own message; status 1 either way.
int INPUT_parse_options(int argc, char** argv);

// With INPUT_mode edges or names: reads path, builds the mapped text and points TRSACT_text at
// it, and with names makes the output write names (fprint_set_names). Ends the process with a
// message and status 1 on a malformed line, an id out of range or a file that cannot be read.
// ntype must be 0 with either mode.
void INPUT_convert(const char* path, int ntype);

// Releases the mapped text and the names and resets the options: the state before start-up.
void INPUT_release();
