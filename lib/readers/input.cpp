// Edge lists and named items, mapped onto the loader's dense text in one read of the data file.
// Invariants: the mapped text holds only complete lines of decimal numbers separated by single
// blanks, so the loader's passes over it meet exactly the transactions described here; a name's
// number is its index in the table, given in order of first appearance and never changed.
#include "readers/input.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// Largest id of an edge list: the largest item number the loader can count.
constexpr long long kMaxId = 2147483646;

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

void put_number(std::string& out, long long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out.push_back(digits[--n]);
}

bool is_edge_sep(char c) { return c == ' ' || c == '\t' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The lines of an edge list, each ended by an LF, a CR or a CRLF (one line end), or by the end of
// the bytes. The next LF and the next CR are each looked up once and kept until the lines pass
// them, so that a file with one kind of line end is searched once, not once a line for the other.
struct edge_lines {
  const char* p;
  const char* end;
  const char* lf = nullptr;  // the first LF at or after p, else end; nullptr: not looked up yet
  const char* cr = nullptr;  // the same for CR

  const char* find(char c) const {
    const char* at = static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
    return at ? at : end;
  }
  // The next line as [*b, *e), its line end left out; false after the last line.
  bool next(const char** b, const char** e) {
    if (p >= end) return false;
    if (!lf || lf < p) lf = find('\n');
    if (!cr || cr < p) cr = find('\r');
    *b = p;
    if (cr < lf) {
      *e = cr;
      p = cr + 1 == lf ? lf + 1 : cr + 1;
    } else {
      *e = lf;
      p = lf < end ? lf + 1 : end;
    }
    return true;
  }
};

// Result of reading one line of an edge list.
enum edge_line { EDGE_OK, EDGE_SKIP, EDGE_BAD, EDGE_TOO_LARGE };

// Reads the line [p, e) (its line end left out): two decimal fields, each ended by a separator or
// the line's end, or a blank or comment line. A line holding a NUL byte is no edge.
edge_line read_edge(const char* p, const char* e, long long* ids) {
  if (memchr(p, '\0', static_cast<size_t>(e - p))) return EDGE_BAD;
  while (p < e && is_edge_sep(*p)) p++;
  if (p == e || *p == '%' || *p == '#') return EDGE_SKIP;
  bool too_large = false;
  for (int field = 0; field < 2; field++) {
    if (field == 1) {
      if (p == e) return EDGE_BAD;
      while (p < e && is_edge_sep(*p)) p++;
    }
    if (p == e || !is_digit(*p)) return EDGE_BAD;
    long long v = 0;
    // Clamped past the largest id, so that no digit run overflows.
    for (; p < e && is_digit(*p); p++) v = std::min(v * 10 + (*p - '0'), kMaxId + 1);
    if (p < e && !is_edge_sep(*p)) return EDGE_BAD;
    if (v > kMaxId) too_large = true;
    ids[field] = v;
  }
  return too_large ? EDGE_TOO_LARGE : EDGE_OK;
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

// Whether a[0, len) equals b[0, len); short names, the common case, without a library call.
bool same_bytes(const char* a, const char* b, size_t len) {
  if (len > 16) return memcmp(a, b, len) == 0;
  for (size_t i = 0; i < len; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Names by first appearance: open addressing with linear probing over name numbers, the table at
// most half full, every name's 64-bit hash kept so that a probe compares bytes only on a match
// and growing needs no rehash of the bytes. The seed differs from run to run, so that no fixed
// file of names can pile them onto one probe run.
struct name_table {
  std::string bytes;             // the names, one after the other
  std::vector<size_t> at{0};     // name d is bytes[at[d], at[d + 1])
  std::vector<uint64_t> hash;    // per name
  std::vector<int> slot;         // name number or -1
  uint64_t seed = 0;

  uint64_t hash_of(const char* s, size_t len) const {
    uint64_t h = seed ^ (len * 0x9e3779b97f4a7c15ULL);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t w;
      memcpy(&w, s + i, 8);
      h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 31;
    }
    // The last up to seven bytes one by one: a memcpy of a variable length is a library call.
    uint64_t w = 0;
    for (size_t k = i; k < len; k++) w |= static_cast<uint64_t>(static_cast<unsigned char>(s[k])) << (8 * (k - i));
    h = (h ^ w) * 0x94d049bb133111ebULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
  }

  void grow() {
    size_t cap = slot.empty() ? 1024 : 2 * slot.size();
    slot.assign(cap, -1);
    for (size_t d = 0; d < hash.size(); d++) {
      size_t s = hash[d] & (cap - 1);
      while (slot[s] >= 0) s = (s + 1) & (cap - 1);
      slot[s] = static_cast<int>(d);
    }
  }

  // The number of the name s[0, len), given the next number when it is new; -1 when the names
  // would outnumber the item numbers.
  int number(const char* s, size_t len) {
    if (2 * (hash.size() + 1) > slot.size()) grow();
    const uint64_t h = hash_of(s, len);
    const size_t mask = slot.size() - 1;
    size_t i = h & mask;
    for (; slot[i] >= 0; i = (i + 1) & mask) {
      const int d = slot[i];
      if (hash[d] == h && at[d + 1] - at[d] == len && same_bytes(bytes.data() + at[d], s, len))
        return d;
    }
    if (hash.size() >= static_cast<size_t>(kMaxId)) return -1;
    slot[i] = static_cast<int>(hash.size());
    hash.push_back(h);
    bytes.append(s, len);
    at.push_back(bytes.size());
    return slot[i];
  }
};

// Calls cell(bytes, len) for every non-empty cell of the line [p, e): cells end at sep; a cell
// that starts with a double quote runs to the next lone one ("" inside stands for one quote, a
// separator inside is part of the name), and what follows the closing quote up to the next
// separator is part of it too. A quote left open runs to the line's end.
template <class CELL>
void read_cells(const char* p, const char* e, char sep, std::string& scratch, CELL&& cell) {
  while (p <= e) {
    if (p < e && *p == '"') {
      scratch.clear();
      const char* q = p + 1;
      while (q < e) {
        if (*q == '"') {
          if (q + 1 < e && q[1] == '"') {
            scratch.push_back('"');
            q += 2;
            continue;
          }
          q++;
          break;
        }
        scratch.push_back(*q++);
      }
      while (q < e && *q != sep) scratch.push_back(*q++);
      if (!scratch.empty()) cell(scratch.data(), scratch.size());
      p = q + 1;
      continue;
    }
    // Cells are short: a byte loop finds the separator sooner than a library call would.
    const char* q = p;
    while (q < e && *q != sep) q++;
    if (q > p) cell(p, static_cast<size_t>(q - p));
    p = q + 1;
  }
}

// The output form of every name (INPUT_put_name), each followed by one blank, as numbers are.
void format_names(const std::string& names, const std::vector<size_t>& at, char sep) {
  name_text.clear();
  name_at.assign(1, 0);
  for (size_t d = 0; d + 1 < at.size(); d++) {
    INPUT_put_name(&name_text, names.data() + at[d], at[d + 1] - at[d], sep);
    name_text.push_back(' ');
    name_at.push_back(name_text.size());
  }
}

// Line r of the mapped text: the numbers of the names of line r + 1 of the file (a line without
// names stays an empty line, so rows keep the file's line numbers from 0).
void map_names(const char* path) {
  std::string bytes = read_file(path, kNamesLabel);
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
  format_names(names, at, sep);
  fprint_set_names(name_text.data(), name_at.data());
}

}  // namespace

int INPUT_read_edges(const char* bytes, size_t len, std::vector<uint64_t>* edges, long long* line) {
  edge_lines lines{bytes, bytes + len};
  const char* b;
  const char* e;
  for (*line = 1; lines.next(&b, &e); ++*line) {
    long long ids[2];
    switch (read_edge(b, e, ids)) {
      case EDGE_OK:
        edges->push_back(static_cast<uint64_t>(ids[0]) << 32 | static_cast<uint64_t>(ids[1]));
        break;
      case EDGE_SKIP:
        break;
      case EDGE_BAD:
        return INPUT_SCAN_BAD_LINE;
      case EDGE_TOO_LARGE:
        return INPUT_SCAN_TOO_LARGE;
    }
  }
  return INPUT_SCAN_OK;
}

void INPUT_edges_text(std::vector<uint64_t>* edges, std::string* text) {
  std::vector<uint64_t>& v = *edges;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  text->clear();
  text->reserve(v.size() * 8);
  for (size_t i = 0; i < v.size(); i++) {
    const uint64_t left = v[i] >> 32;
    put_number(*text, static_cast<long long>(v[i] & 0xffffffffu));
    const bool last = i + 1 == v.size() || v[i + 1] >> 32 != left;
    text->push_back(last ? '\n' : ' ');
  }
}

int INPUT_names_sep(const char* bytes, size_t len, int sep_option) {
  if (sep_option >= 0) return sep_option;
  const char* p = bytes;
  const char* const end = bytes + len;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* e = nl ? nl : end;
    if (e > p && e[-1] == '\r') e--;
    if (e > p) {
      if (memchr(p, '\t', static_cast<size_t>(e - p))) return '\t';
      if (memchr(p, ',', static_cast<size_t>(e - p))) return ',';
      return ' ';
    }
    p = nl ? nl + 1 : end;
  }
  return ' ';
}

int INPUT_read_names(const char* bytes, size_t len, char sep, std::string* text, std::string* names,
                     std::vector<size_t>* at, long long* line) {
  const char* p = bytes;
  const char* const end = bytes + len;
  // A NUL byte anywhere: its line, counted from 1, is not text.
  if (const char* nul = static_cast<const char*>(memchr(p, '\0', len))) {
    *line = 1 + std::count(p, nul, '\n');
    return INPUT_SCAN_BAD_LINE;
  }
  name_table t;
  t.seed = static_cast<uint64_t>(time(nullptr)) * 0x9e3779b97f4a7c15ULL ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&t)) ^ static_cast<uint64_t>(clock());
  std::string scratch;
  std::string& mapped_text = *text;
  // The text is written through a position into storage that always has room for one more
  // number, its blank and a newline (kRoom bytes) before each of them is written.
  constexpr size_t kRoom = 24;
  mapped_text.assign(len + kRoom, '\0');
  size_t used = 0;
  auto room = [&]() {
    if (mapped_text.size() - used < kRoom) mapped_text.resize(2 * mapped_text.size() + kRoom);
  };
  bool too_many = false;
  for (*line = 1; p < end && !too_many; ++*line) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* e = nl ? nl : end;
    if (e > p && e[-1] == '\r') e--;
    bool first = true;
    read_cells(p, e, sep, scratch, [&](const char* s, size_t n) {
      int d = too_many ? -1 : t.number(s, n);
      if (d < 0) {
        too_many = true;
        return;
      }
      room();
      char* out = &mapped_text[used];
      if (!first) *out++ = ' ';
      first = false;
      char digits[12];
      int k = 0;
      do {
        digits[k++] = static_cast<char>('0' + d % 10);
        d /= 10;
      } while (d > 0);
      while (k > 0) *out++ = digits[--k];
      used = static_cast<size_t>(out - mapped_text.data());
    });
    room();
    mapped_text[used++] = '\n';
    p = nl ? nl + 1 : end;
  }
  mapped_text.resize(used);
  names->swap(t.bytes);
  at->swap(t.at);
  return too_many ? INPUT_SCAN_TOO_LARGE : INPUT_SCAN_OK;
}

void INPUT_put_name(std::string* out, const char* s, size_t len, char sep) {
  bool quote = false;
  for (size_t i = 0; i < len && !quote; i++) {
    const char c = s[i];
    quote = c == ' ' || c == '\t' || c == '\r' || c == '"' || c == sep;
  }
  if (!quote) {
    out->append(s, len);
    return;
  }
  out->push_back('"');
  for (size_t i = 0; i < len; i++) {
    if (s[i] == '"') out->push_back('"');
    out->push_back(s[i]);
  }
  out->push_back('"');
}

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
