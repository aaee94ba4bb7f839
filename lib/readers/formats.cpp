// Edge lists and names files read from bytes in memory, for both programs: the miner maps them
// onto the loader's text, the driver converts them into a dense file.
// Invariants: a dense text holds only complete lines of decimal numbers separated by single
// blanks; a name's number is its index in the table, given in order of first appearance and never
// changed.
#include "readers/formats.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Largest id of an edge list: the largest item number the loader can count.
constexpr long long kMaxId = 2147483646;

// Writes v in decimal at out (at most 10 digits) and returns the end.
char* put_decimal(char* out, uint32_t v) {
  char digits[10];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (k > 0) *out++ = digits[--k];
  return out;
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

}  // namespace

int INPUT_read_edges(const char* bytes, size_t len, std::vector<uint64_t>* edges, long long* line) {
  edge_lines lines{bytes, bytes + len};
  const char* b;
  const char* e;
  for (*line = 1; lines.next(&b, &e); ++*line) {
    long long ids[2];
    switch (read_edge(b, e, ids)) {
      case EDGE_OK:
        if (edges) edges->push_back(static_cast<uint64_t>(ids[0]) << 32 | static_cast<uint64_t>(ids[1]));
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

namespace {

// Sorts v and drops repeats.
template <class T>
void sort_unique(std::vector<T>& v) {
  T* const b = v.data();
  T* const e = b + v.size();
  std::sort(b, e);
  v.resize(static_cast<size_t>(std::unique(b, e) - b));
}

// Replaces text with one line per left id of the sorted edges v: the numbers number_of(edge)
// (at most 2147483646) of its edges, in order, separated by single blanks. The lines are gathered
// in a block on the stack and appended a block at a time: a byte at a time, the string's checks
// would cost more than the digits.
template <class NUMBER>
void put_edge_lines(const std::vector<uint64_t>& v, std::string* text, NUMBER number_of) {
  text->clear();
  text->reserve(v.size() * 8);
  char block[4096];
  size_t used = 0;
  for (size_t i = 0; i < v.size(); i++) {
    if (used > sizeof block - 12) {
      text->append(block, used);
      used = 0;
    }
    used = static_cast<size_t>(put_decimal(block + used, number_of(v[i])) - block);
    const bool last = i + 1 == v.size() || v[i + 1] >> 32 != v[i] >> 32;
    block[used++] = last ? '\n' : ' ';
  }
  text->append(block, used);
}

}  // namespace

void INPUT_edges_text(std::vector<uint64_t>* edges, std::string* text) {
  sort_unique(*edges);
  put_edge_lines(*edges, text, [](uint64_t e) { return static_cast<uint32_t>(e & 0xffffffffu); });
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

long long INPUT_nul_line(const char* bytes, size_t len) {
  const char* nul = static_cast<const char*>(memchr(bytes, '\0', len));
  return nul ? 1 + std::count(bytes, nul, '\n') : 0;
}

int INPUT_read_names(const char* bytes, size_t len, char sep, std::string* text, std::string* names,
                     std::vector<size_t>* at, long long* line) {
  const char* p = bytes;
  const char* const end = bytes + len;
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
  // Line by line, so that what a line holds is known only once every line before it is read: a
  // caller that needs a NUL byte to win over the rest looks for it first (INPUT_nul_line).
  for (*line = 1; p < end && !too_many; ++*line) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* e = nl ? nl : end;
    if (memchr(p, '\0', static_cast<size_t>(e - p))) return INPUT_SCAN_BAD_LINE;
    if (e > p && e[-1] == '\r') e--;
    bool first = true;
    read_cells(p, e, sep, scratch, [&](const char* s, size_t n) {
      const int d = too_many ? -1 : t.number(s, n);
      if (d < 0) {
        too_many = true;
        return;
      }
      room();
      char* out = &mapped_text[used];
      if (!first) *out++ = ' ';
      first = false;
      out = put_decimal(out, static_cast<uint32_t>(d));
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

void INPUT_edges_ranked_text(std::vector<uint64_t>* edges, std::string* text,
                             std::vector<int>* lefts, std::vector<int>* rights) {
  std::vector<uint64_t>& v = *edges;
  sort_unique(v);
  rights->resize(v.size());
  for (size_t i = 0; i < v.size(); i++) (*rights)[i] = static_cast<int>(v[i] & 0xffffffffu);
  sort_unique(*rights);
  lefts->clear();
  for (size_t i = 0; i < v.size(); i++) {
    if (i == 0 || v[i - 1] >> 32 != v[i] >> 32) lefts->push_back(static_cast<int>(v[i] >> 32));
  }
  const int* const r = rights->data();
  const int* const r_end = r + rights->size();
  put_edge_lines(v, text, [r, r_end](uint64_t e) {
    return static_cast<uint32_t>(std::lower_bound(r, r_end, static_cast<int>(e & 0xffffffffu)) - r);
  });
}

void INPUT_name_forms(const std::string& names, const std::vector<size_t>& at, char sep,
                      std::string* forms, std::vector<size_t>* forms_at) {
  forms->clear();
  forms_at->assign(1, 0);
  for (size_t d = 0; d + 1 < at.size(); d++) {
    INPUT_put_name(forms, names.data() + at[d], at[d + 1] - at[d], sep);
    forms->push_back(' ');
    forms_at->push_back(forms->size());
  }
}

namespace {

// A copy of data[0, n) in an array from malloc (of one element at least, so that nothing to copy
// is no failure), or nullptr without memory.
template <class T>
T* copy_out(const T* data, size_t n) {
  T* to = static_cast<T*>(malloc(std::max<size_t>(n, 1) * sizeof(T)));
  if (to && n > 0) memcpy(to, data, n * sizeof(T));
  return to;
}

}  // namespace

int INPUT_dense_edges(const char* bytes, size_t len, INPUT_DENSE* out,
                      void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                      long long* line) {
  *out = INPUT_DENSE{nullptr, 0, nullptr, 0, nullptr, nullptr, 0};
  std::string text;
  // The containers throw only std::bad_alloc, or std::length_error for a size beyond what they
  // can hold: no memory either way.
  try {
    std::vector<uint64_t> edges;
    const int r = INPUT_read_edges(bytes, len, &edges, line);
    if (r != INPUT_SCAN_OK) return r;
    std::vector<int> lefts, rights;
    INPUT_edges_ranked_text(&edges, &text, &lefts, &rights);
    std::vector<uint64_t>().swap(edges);
    out->lefts = copy_out(lefts.data(), lefts.size());
    out->rights = copy_out(rights.data(), rights.size());
    out->lefts_len = lefts.size();
    out->rights_len = rights.size();
  } catch (const std::exception&) {
    // A line of the bytes that is no edge counts first: reading them again keeps nothing, so it
    // needs no memory.
    const int r = INPUT_read_edges(bytes, len, nullptr, line);
    return r != INPUT_SCAN_OK ? r : INPUT_SCAN_NO_MEMORY;
  }
  if (!out->lefts || !out->rights) {
    INPUT_dense_free(out);
    return INPUT_SCAN_NO_MEMORY;
  }
  put(ctx, text.data(), text.size());
  return INPUT_SCAN_OK;
}

int INPUT_dense_names(const char* bytes, size_t len, int sep_option, INPUT_DENSE* out,
                      void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                      long long* line) {
  *out = INPUT_DENSE{nullptr, 0, nullptr, 0, nullptr, nullptr, 0};
  std::string text;
  try {
    const char sep = static_cast<char>(INPUT_names_sep(bytes, len, sep_option));
    std::string names;
    std::vector<size_t> at;
    const int r = INPUT_read_names(bytes, len, sep, &text, &names, &at, line);
    if (r != INPUT_SCAN_OK) return r;
    std::string forms;
    std::vector<size_t> forms_at;
    INPUT_name_forms(names, at, sep, &forms, &forms_at);
    out->forms = copy_out(forms.data(), forms.size());
    out->forms_at = copy_out(forms_at.data(), forms_at.size());
    out->names = forms_at.size() - 1;
  } catch (const std::exception&) {  // as in INPUT_dense_edges
    return INPUT_SCAN_NO_MEMORY;
  }
  if (!out->forms || !out->forms_at) {
    INPUT_dense_free(out);
    return INPUT_SCAN_NO_MEMORY;
  }
  put(ctx, text.data(), text.size());
  return INPUT_SCAN_OK;
}

void INPUT_dense_free(INPUT_DENSE* d) {
  free(d->lefts);
  free(d->rights);
  free(d->forms);
  free(d->forms_at);
  *d = INPUT_DENSE{nullptr, 0, nullptr, 0, nullptr, nullptr, 0};
}
