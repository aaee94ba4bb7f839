// Edge lists and named items, mapped onto the loader's dense text in one read of the data file.
// Invariants: the mapped text holds only complete lines of decimal numbers separated by single
// blanks, so the loader's passes over it meet exactly the transactions described here; a name's
// number is its index in the table, given in order of first appearance and never changed.
#include "readers/input.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/msg.h"
#include "output/output.h"
#include "loading/trsact.h"

const char* const INPUT_usage = "ORX: input-filename ntype min_sup min_size [output-filename]\n";
int INPUT_mode = INPUT_ROWS;
int INPUT_sep = -1;

namespace {

constexpr const char* kEdgesLabel = "TRSACT_read_edges";
constexpr const char* kNamesLabel = "TRSACT_read_names";

std::string mapped;              // the dense text TRSACT_text points at
std::string name_text;           // per name: its output form followed by one blank
std::vector<size_t> name_at;     // name d's output form is name_text[name_at[d], name_at[d + 1])

// The whole file, read once. A read error counts as a failed open, as in the loader.
std::string read_file(const char* path, const char* label) {
  FILE* fp = fopen(path, "r");
  if (!fp) MSG_file_open_error(label, path);
  std::string bytes;
  char block[65536];
  for (;;) {
    size_t got = fread(block, 1, sizeof block, fp);
    if (ferror(fp)) MSG_file_open_error(label, path);
    bytes.append(block, got);
    if (got < sizeof block) break;
  }
  fclose(fp);
  return bytes;
}

// Line r of the mapped text: the right ids of the r-th smallest left id, ascending, each once.
// The file's bytes are let go before the edges are sorted, so both are never held with the text.
void map_edges(const char* path) {
  std::string bytes = read_file(path, kEdgesLabel);
  std::vector<uint64_t> edges;
  long long line = 0;
  switch (INPUT_read_edges(bytes.data(), bytes.size(), &edges, &line)) {
    case INPUT_SCAN_BAD_LINE:
      MSG_bad_line(kEdgesLabel, line, "an edge", path);
    case INPUT_SCAN_TOO_LARGE:
      MSG_number_out_of_range(kEdgesLabel, path);
  }
  std::string().swap(bytes);
  INPUT_edges_text(&edges, &mapped);
}

// Line r of the mapped text: the numbers of the names of line r + 1 of the file (a line without
// names stays an empty line, so rows keep the file's line numbers from 0).
void map_names(const char* path) {
  std::string bytes = read_file(path, kNamesLabel);
  // A NUL byte anywhere wins over what reading the names may meet before it.
  if (const long long nul = INPUT_nul_line(bytes.data(), bytes.size())) {
    MSG_bad_line(kNamesLabel, nul, "text", path);
  }
  const char sep = static_cast<char>(INPUT_names_sep(bytes.data(), bytes.size(), INPUT_sep));
  std::string names;
  std::vector<size_t> at;
  long long line = 0;
  switch (INPUT_read_names(bytes.data(), bytes.size(), sep, &mapped, &names, &at, &line)) {
    case INPUT_SCAN_BAD_LINE:
      MSG_bad_line(kNamesLabel, line, "text", path);
    case INPUT_SCAN_TOO_LARGE:
      MSG_number_out_of_range(kNamesLabel, path);
  }
  std::string().swap(bytes);
  INPUT_name_forms(names, at, sep, &name_text, &name_at);
  fprint_set_names(name_text.data(), name_at.data());
}

}  // namespace

// The option words in front of the usual words.
namespace {

// The mode an --input value names, or -1 for a bad value.
int input_mode_of(const char* v) {
  if (strcmp(v, "rows") == 0) return INPUT_ROWS;
  if (strcmp(v, "edges") == 0) return INPUT_EDGES;
  if (strcmp(v, "names") == 0) return INPUT_NAMES;
  return -1;
}

// The separator byte a --sep value names, or -1 for a bad value. A word and the byte it names
// ("tab" and a tab) are one value.
int sep_of(const char* v) {
  if (strcmp(v, "blank") == 0) return ' ';
  if (strcmp(v, "tab") == 0) return '\t';
  if (strcmp(v, "comma") == 0) return ',';
  if (v[0] != '\0' && v[1] == '\0' && v[0] != '\n' && v[0] != '"') {
    return static_cast<unsigned char>(v[0]);
  }
  return -1;
}

// Stores value, word's value (-1: bad), in *option; *first_word is the word that first gave the
// option (nullptr: none yet). INPUT_PARSED, bad_verdict for a bad value, or INPUT_CONFLICT for
// a value other than the first word's (nothing stored then).
int take_option(const char* word, int value, int bad_verdict, int* option,
                const char** first_word) {
  if (value < 0) return bad_verdict;
  if (*first_word && value != *option) return INPUT_CONFLICT;
  if (!*first_word) *first_word = word;
  *option = value;
  return INPUT_PARSED;
}

}  // namespace

INPUT_OPTIONS INPUT_scan_options(int argc, char** argv) {
  INPUT_OPTIONS o{INPUT_PARSED, 1, INPUT_ROWS, -1, nullptr, nullptr};
  if (argc - 1 <= 5) return o;
  const char* first_input = nullptr;
  const char* first_sep = nullptr;
  // Stops at the first refused word, so that its message is the one a reader of the line meets.
  while (o.first < argc && argv[o.first][0] == '-' && argv[o.first][1] != '\0') {
    const char* word = argv[o.first++];
    if (strcmp(word, "--") == 0) break;
    const char** first_word = nullptr;
    if (strncmp(word, "--input=", 8) == 0) {
      first_word = &first_input;
      o.verdict = take_option(word, input_mode_of(word + 8), INPUT_BAD_INPUT, &o.mode, first_word);
    } else if (strncmp(word, "--sep=", 6) == 0) {
      first_word = &first_sep;
      o.verdict = take_option(word, sep_of(word + 6), INPUT_BAD_SEP, &o.sep, first_word);
    } else {
      o.verdict = INPUT_UNKNOWN_WORD;
    }
    if (o.verdict != INPUT_PARSED) {
      o.word = word;
      if (o.verdict == INPUT_CONFLICT) o.earlier = *first_word;
      return o;
    }
  }
  if (o.sep >= 0 && o.mode != INPUT_NAMES) o.verdict = INPUT_SEP_NEEDS_NAMES;
  return o;
}

int INPUT_parse_options(int argc, char** argv) {
  const INPUT_OPTIONS o = INPUT_scan_options(argc, argv);
  switch (o.verdict) {
    case INPUT_PARSED:
      break;
    case INPUT_UNKNOWN_WORD:
      // Any other word makes a command line the miner does not take, as it always did.
      MSG_fail(INPUT_usage);
    case INPUT_BAD_INPUT:
      MSG_bad_option("ORX_init", "--input takes rows, edges or names:", o.word);
    case INPUT_BAD_SEP:
      MSG_bad_option("ORX_init", "--sep takes blank, tab, comma or one character:", o.word);
    case INPUT_CONFLICT:
      MSG_option_conflict("ORX_init", o.word, o.earlier);
    case INPUT_SEP_NEEDS_NAMES:
      MSG_bad_option("ORX_init", "--sep needs", "--input=names");
  }
  // A command of four or five words reads no option words and leaves the mode as it is: ORXnew-mpi
  // reads the options itself and hands the miner's start-up the usual words alone.
  if (o.first > 1) {
    INPUT_mode = o.mode;
    INPUT_sep = o.sep;
  }
  return o.first;
}

void INPUT_convert(const char* path, int ntype) {
  if (INPUT_mode == INPUT_ROWS) return;
  if (ntype != 0) {
    MSG_bad_option("ORX_init", "ntype must be 0 with",
                   INPUT_mode == INPUT_EDGES ? "--input=edges" : "--input=names");
  }
  // The mapping's strings and vectors grow through the allocator, which throws when memory runs
  // out: the run then ends with the miner's memory message, as a failed malloc ends it elsewhere.
  const char* const label = INPUT_mode == INPUT_EDGES ? kEdgesLabel : kNamesLabel;
  try {
    if (INPUT_mode == INPUT_EDGES) {
      map_edges(path);
    } else {
      map_names(path);
    }
  } catch (const std::bad_alloc&) {
    MSG_memory_error(label, "text");
  } catch (const std::length_error&) {
    MSG_memory_error(label, "text");
  }
  TRSACT_text = mapped.data();
  TRSACT_text_len = mapped.size();
}

void INPUT_release() {
  std::string().swap(mapped);
  std::string().swap(name_text);
  std::vector<size_t>().swap(name_at);
  TRSACT_text = nullptr;
  TRSACT_text_len = 0;
  fprint_set_names(nullptr, nullptr);
  INPUT_mode = INPUT_ROWS;
  INPUT_sep = -1;
}
