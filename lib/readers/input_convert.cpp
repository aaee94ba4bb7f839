// Conversion of edge lists and names into the dense transaction format, and the mapping of the
// bicliques back. The driver links no C++ runtime, so the tables are plain arrays: sorted ids for
// edges, and for names an open-addressing table over the names' bytes.
// Invariants: the temporary file holds only complete lines of decimal numbers separated by single
// blanks; lefts[r] is row r's id and rights[k] item k's id, both ascending; a name's number is
// its index in the table, given in order of first appearance and never changed.
#include "readers/input_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "assembly/messages.h"
#include "assembly/tempfile.h"

namespace {

// Largest id of an edge list: the largest item number the miner can count.
constexpr long long max_id = 2147483646;

// A growable byte or element array; after a failed growth `failed` holds and nothing is added.
template <class T>
struct grow_array {
  T* data = nullptr;
  size_t len = 0, cap = 0;
  bool failed = false;

  bool reserve(size_t want) {
    if (want <= cap) return true;
    if (failed) return false;
    size_t c = cap ? cap : 64;
    while (c < want) {
      if (c > SIZE_MAX / 2 / sizeof(T)) {
        failed = true;
        return false;
      }
      c *= 2;
    }
    T* grown = static_cast<T*>(realloc(data, c * sizeof(T)));
    if (!grown) {
      failed = true;
      return false;
    }
    data = grown;
    cap = c;
    return true;
  }
  void push(const T& v) {
    if (len == cap && !reserve(len + 1)) return;
    data[len++] = v;
  }
  void append(const T* v, size_t n) {
    if (!reserve(len + n)) return;
    memcpy(data + len, v, n * sizeof(T));
    len += n;
  }
  void release() {
    free(data);
    data = nullptr;
    len = cap = 0;
    failed = false;
  }
};

// The tables that map the temporary file's numbers back.
input_mode mapped_mode = input_mode::rows;
grow_array<int> lefts;        // edges: row -> left id
grow_array<int> rights;       // edges: item -> right id
grow_array<char> name_text;   // names: per name its output form and one blank
grow_array<size_t> name_at;   // names: name d is name_text[name_at[d], name_at[d + 1])

// Reads the whole file; false (message printed) when it cannot be read or memory runs out.
bool read_file(const char* path, grow_array<char>& bytes) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    msg_cannot_read(path);
    return false;
  }
  for (;;) {
    if (!bytes.reserve(bytes.len + 65536)) {
      close(fd);
      msg_out_of_memory();
      return false;
    }
    ssize_t got = read(fd, bytes.data + bytes.len, bytes.cap - bytes.len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      msg_cannot_read(path);
      return false;
    }
    if (got == 0) break;
    bytes.len += static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

void put_number(grow_array<char>& out, long long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (!out.reserve(out.len + static_cast<size_t>(n))) return;
  while (n > 0) out.data[out.len++] = digits[--n];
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

enum edge_line { edge_ok, edge_skip, edge_bad, edge_too_large };

// Reads the line [p, e) (its line end left out): two decimal fields, each ended by a separator or
// the line's end, or a blank or comment line. A line holding a NUL byte is no edge.
edge_line read_edge(const char* p, const char* e, long long* ids) {
  if (memchr(p, '\0', static_cast<size_t>(e - p))) return edge_bad;
  while (p < e && is_edge_sep(*p)) p++;
  if (p == e || *p == '%' || *p == '#') return edge_skip;
  bool too_large = false;
  for (int field = 0; field < 2; field++) {
    if (field == 1) {
      if (p == e) return edge_bad;
      while (p < e && is_edge_sep(*p)) p++;
    }
    if (p == e || !is_digit(*p)) return edge_bad;
    long long v = 0;
    // Clamped past the largest id, so that no digit run overflows.
    for (; p < e && is_digit(*p); p++) v = std::min(v * 10 + (*p - '0'), max_id + 1);
    if (p < e && !is_edge_sep(*p)) return edge_bad;
    if (v > max_id) too_large = true;
    ids[field] = v;
  }
  return too_large ? edge_too_large : edge_ok;
}

// Writes bytes to the fresh temporary file; false (message printed) on failure.
const char* write_temp(const grow_array<char>& text) {
  int fd;
  const char* path = create_temp_file(fd);
  if (!path) return nullptr;
  size_t done = 0;
  while (done < text.len) {
    ssize_t put = write(fd, text.data + done, text.len - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  if (close(fd) != 0 || done < text.len) {
    msg_write_failed(path);
    remove_temp_file(path);
    return nullptr;
  }
  return path;
}

// The dense text of the edge list bytes[0, len) into out, the ids into lefts and rights; on
// input_scan::bad_line *line is that line's number from 1.
input_scan convert_edges(const char* bytes, size_t len, grow_array<char>& out, long long* line) {
  grow_array<uint64_t> edges;
  edge_lines lines{bytes, bytes + len};
  const char* b;
  const char* e;
  for (*line = 1; lines.next(&b, &e); ++*line) {
    long long ids[2];
    const edge_line r = read_edge(b, e, ids);
    if (r == edge_bad || r == edge_too_large) {
      edges.release();
      return r == edge_bad ? input_scan::bad_line : input_scan::too_large;
    }
    if (r == edge_ok) edges.push(static_cast<uint64_t>(ids[0]) << 32 | static_cast<uint64_t>(ids[1]));
  }
  bool ok = !edges.failed;
  if (ok) {
    std::sort(edges.data, edges.data + edges.len);
    edges.len = static_cast<size_t>(std::unique(edges.data, edges.data + edges.len) - edges.data);
    for (size_t i = 0; i < edges.len; i++) rights.push(static_cast<int>(edges.data[i] & 0xffffffffu));
    std::sort(rights.data, rights.data + rights.len);
    rights.len = static_cast<size_t>(std::unique(rights.data, rights.data + rights.len) - rights.data);
    ok = out.reserve(edges.len * 8);
  }
  for (size_t i = 0; ok && i < edges.len; i++) {
    const int left = static_cast<int>(edges.data[i] >> 32);
    const int right = static_cast<int>(edges.data[i] & 0xffffffffu);
    if (i == 0 || static_cast<int>(edges.data[i - 1] >> 32) != left) lefts.push(left);
    put_number(out, std::lower_bound(rights.data, rights.data + rights.len, right) - rights.data);
    const bool last = i + 1 == edges.len || static_cast<int>(edges.data[i + 1] >> 32) != left;
    out.push(last ? '\n' : ' ');
  }
  ok = ok && !out.failed && !lefts.failed && !rights.failed;
  edges.release();
  return ok ? input_scan::ok : input_scan::no_memory;
}

// Whether a[0, len) equals b[0, len); short names, the common case, without a library call.
bool same_bytes(const char* a, const char* b, size_t len) {
  if (len > 16) return memcmp(a, b, len) == 0;
  for (size_t i = 0; i < len; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Names by first appearance: open addressing with linear probing over name numbers, at most half
// full, every name's hash kept so that a probe compares bytes only on an equal hash and growing
// reads no name again. The seed differs from run to run, so that no fixed file of names can pile
// them onto one probe run.
struct name_table {
  grow_array<char> bytes;      // the names, one after the other
  grow_array<size_t> at;       // name d is bytes[at[d], at[d + 1])
  grow_array<uint64_t> hash;   // per name
  int* slot = nullptr;         // name number or -1
  size_t cap = 0;
  uint64_t seed = 0;
  bool failed = false;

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

  bool grow() {
    size_t c = cap ? 2 * cap : 1024;
    int* fresh = static_cast<int*>(malloc(c * sizeof(int)));
    if (!fresh) return false;
    for (size_t s = 0; s < c; s++) fresh[s] = -1;
    for (size_t d = 0; d < hash.len; d++) {
      size_t s = hash.data[d] & (c - 1);
      while (fresh[s] >= 0) s = (s + 1) & (c - 1);
      fresh[s] = static_cast<int>(d);
    }
    free(slot);
    slot = fresh;
    cap = c;
    return true;
  }

  // The number of the name s[0, len), the next one when it is new; -1 when memory runs out or
  // the names outnumber the item numbers.
  int number(const char* s, size_t len) {
    if (2 * (hash.len + 1) > cap && !grow()) return -1;
    const uint64_t h = hash_of(s, len);
    const size_t mask = cap - 1;
    size_t i = h & mask;
    for (; slot[i] >= 0; i = (i + 1) & mask) {
      const size_t d = static_cast<size_t>(slot[i]);
      if (hash.data[d] == h && at.data[d + 1] - at.data[d] == len &&
          same_bytes(bytes.data + at.data[d], s, len))
        return slot[i];
    }
    if (hash.len >= static_cast<size_t>(max_id)) return -1;
    hash.push(h);
    bytes.append(s, len);
    at.push(bytes.len);
    if (hash.failed || bytes.failed || at.failed) return -1;
    slot[i] = static_cast<int>(hash.len - 1);
    return slot[i];
  }

  void release() {
    bytes.release();
    at.release();
    hash.release();
    free(slot);
    slot = nullptr;
    cap = 0;
  }
};

// The separator of a names file: sep_option when it is 0 or more, else a tab, else a comma, else
// a blank, as the first line that holds anything shows.
char names_sep(const char* p, const char* end, int sep_option) {
  if (sep_option >= 0) return static_cast<char>(sep_option);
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

// Calls cell(bytes, len) for every non-empty cell of the line [p, e), false as soon as cell
// does: cells end at sep; a cell that starts with a double quote runs to the next lone one (""
// inside stands for one quote, a separator inside is part of the name), and what follows the
// closing quote up to the next separator is part of it too. A quote left open runs to the end.
template <class CELL>
bool read_cells(const char* p, const char* e, char sep, grow_array<char>& scratch, CELL&& cell) {
  while (p <= e) {
    if (p < e && *p == '"') {
      scratch.len = 0;
      const char* q = p + 1;
      while (q < e) {
        if (*q == '"') {
          if (q + 1 < e && q[1] == '"') {
            scratch.push('"');
            q += 2;
            continue;
          }
          q++;
          break;
        }
        scratch.push(*q++);
      }
      while (q < e && *q != sep) scratch.push(*q++);
      if (scratch.failed) return false;
      if (scratch.len > 0 && !cell(scratch.data, scratch.len)) return false;
      p = q + 1;
      continue;
    }
    // Cells are short: a byte loop finds the separator sooner than a library call would.
    const char* q = p;
    while (q < e && *q != sep) q++;
    if (q > p && !cell(p, static_cast<size_t>(q - p))) return false;
    p = q + 1;
  }
  return true;
}

// Appends the output form of the name s[0, len) of a file with separator sep: as it stands, or in
// double quotes with every inner quote doubled when it holds a blank, a tab, a CR, a quote or
// sep, so that the names reader, with either a blank or sep as separator, reads it back as itself.
void put_name(grow_array<char>& out, const char* s, size_t len, char sep) {
  bool quote = false;
  for (size_t i = 0; i < len && !quote; i++) {
    const char c = s[i];
    quote = c == ' ' || c == '\t' || c == '\r' || c == '"' || c == sep;
  }
  if (!quote) {
    out.append(s, len);
    return;
  }
  out.push('"');
  for (size_t i = 0; i < len; i++) {
    if (s[i] == '"') out.push('"');
    out.push(s[i]);
  }
  out.push('"');
}

// The output form of every name (put_name), each followed by one blank, as numbers are.
bool format_names(const name_table& t, char sep) {
  name_at.push(0);
  for (size_t d = 0; d < t.hash.len; d++) {
    put_name(name_text, t.bytes.data + t.at.data[d], t.at.data[d + 1] - t.at.data[d], sep);
    name_text.push(' ');
    name_at.push(name_text.len);
  }
  return !name_text.failed && !name_at.failed;
}

// The dense text of the names file bytes[0, len) into out (line r the numbers of line r + 1's
// names), the names' output forms into name_text; on input_scan::bad_line *line is the number,
// from 1, of the first line holding a NUL byte.
input_scan convert_names(const char* bytes, size_t len, int sep_option, grow_array<char>& out,
                         long long* line) {
  const char* p = bytes;
  const char* const end = p + len;
  const char sep = names_sep(p, end, sep_option);
  name_table t;
  t.at.push(0);
  t.seed = static_cast<uint64_t>(time(nullptr)) * 0x9e3779b97f4a7c15ULL ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&t)) ^ static_cast<uint64_t>(clock());
  grow_array<char> scratch;
  bool ok = out.reserve(len + 1);
  for (*line = 1; ok && p < end; ++*line) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* e = nl ? nl : end;
    if (memchr(p, '\0', static_cast<size_t>(e - p))) {
      t.release();
      scratch.release();
      return input_scan::bad_line;
    }
    if (e > p && e[-1] == '\r') e--;
    bool first = true;
    ok = read_cells(p, e, sep, scratch, [&](const char* s, size_t n) {
      const int d = t.number(s, n);
      if (d < 0) return false;
      if (!first) out.push(' ');
      first = false;
      put_number(out, d);
      return true;
    });
    out.push('\n');
    ok = ok && !out.failed;
    p = nl ? nl + 1 : end;
  }
  ok = ok && format_names(t, sep);
  t.release();
  scratch.release();
  return ok ? input_scan::ok : input_scan::no_memory;
}

// Converts bytes[0, len) into out and the tables, the old tables released first.
input_scan convert_bytes(const char* bytes, size_t len, const input_options& in,
                         grow_array<char>& out, long long* line) {
  free_input_maps();
  mapped_mode = in.mode;
  return in.mode == input_mode::edges ? convert_edges(bytes, len, out, line)
                                      : convert_names(bytes, len, in.sep, out, line);
}

// Text and numbers gathered in buf; SINK's flush empties it (used back to 0) when it is full.
template <class SINK, size_t N>
struct text_sink {
  size_t used;
  char buf[N];

  void put(const char* s, size_t len) {
    while (len > 0) {
      if (used == N) static_cast<SINK*>(this)->flush();
      size_t k = std::min(len, N - used);
      memcpy(buf + used, s, k);
      used += k;
      s += k;
      len -= k;
    }
  }
  void put_int(long long v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    char text[24];
    for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
    put(text, static_cast<size_t>(n));
  }
};

// Buffered writes to the output descriptor; after a failure everything else is dropped.
struct out_sink : text_sink<out_sink, 1 << 16> {
  int fd;
  bool failed;

  void flush() {
    size_t done = 0;
    while (!failed && done < used) {
      ssize_t put = write(fd, buf + done, used - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) failed = true;
      else done += static_cast<size_t>(put);
    }
    used = 0;
  }
};

// Writes one biclique line [p, e) (its newline left out) mapped back: the first number (the size)
// as it stands, every member after it through the table of its side. A member beyond the table
// (which the assembly never writes) is copied as it stands.
template <class SINK>
void map_line(SINK& s, const char* p, const char* e, bool items) {
  // Names leave the rows as they are: their Y lines are line numbers from 0 already.
  if (!items && mapped_mode != input_mode::edges) {
    s.put(p, static_cast<size_t>(e - p));
    return;
  }
  bool first = true;
  while (p < e) {
    const char* q = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(e - p)));
    if (!q) q = e;
    long long v = 0;
    bool number = q > p && q - p <= 10;
    for (const char* c = p; number && c < q; c++) {
      if (!is_digit(*c)) number = false;
      else v = v * 10 + (*c - '0');
    }
    if (first || !number) {
      s.put(p, static_cast<size_t>(q - p));
      if (q < e) s.put(" ", 1);
    } else if (mapped_mode == input_mode::names && items && static_cast<size_t>(v) + 1 < name_at.len) {
      s.put(name_text.data + name_at.data[v], name_at.data[v + 1] - name_at.data[v]);
    } else if (mapped_mode == input_mode::edges && items && static_cast<size_t>(v) < rights.len) {
      s.put_int(rights.data[v]);
      s.put(" ", 1);
    } else if (mapped_mode == input_mode::edges && !items && static_cast<size_t>(v) < lefts.len) {
      s.put_int(lefts.data[v]);
      s.put(" ", 1);
    } else {
      s.put(p, static_cast<size_t>(q - p));
      if (q < e) s.put(" ", 1);
    }
    first = false;
    p = q + 1;
  }
}

// The same writes as out_sink's, handed to a caller's function in pieces of its buffer.
struct call_sink : text_sink<call_sink, 1 << 14> {
  void (*to)(void* ctx, const char* text, size_t n);
  void* ctx;

  void flush() {
    if (used > 0) to(ctx, buf, used);
    used = 0;
  }
};

}  // namespace

const char* convert_input(const char* data_filename, const input_options& in) {
  free_input_maps();
  grow_array<char> bytes, out;
  if (!read_file(data_filename, bytes)) {
    bytes.release();
    return nullptr;
  }
  long long line = 0;
  const input_scan r = convert_bytes(bytes.data, bytes.len, in, out, &line);
  bytes.release();
  if (r == input_scan::bad_line && in.mode == input_mode::edges) msg_not_an_edge(line, data_filename);
  if (r == input_scan::bad_line && in.mode == input_mode::names) msg_not_text(line, data_filename);
  if (r == input_scan::too_large) msg_out_of_range(data_filename);
  if (r == input_scan::no_memory) msg_out_of_memory();
  const bool ok = r == input_scan::ok;
  const char* path = ok ? write_temp(out) : nullptr;
  out.release();
  return path;
}

input_scan convert_input_bytes(const char* bytes, size_t len, const input_options& in,
                              void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                              long long* line) {
  grow_array<char> out;
  const input_scan r = convert_bytes(bytes, len, in, out, line);
  if (r == input_scan::ok) put(ctx, out.data, out.len);
  out.release();
  return r;
}

bool write_mapped(const char* pairs_path, int fd, const char* output_filename) {
  int in = open(pairs_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    msg_cannot_read(pairs_path);
    close(fd);
    return false;
  }
  return write_mapped_from(in, pairs_path, fd, output_filename);
}

bool write_mapped_from(int in, const char* in_name, int fd, const char* output_filename) {
  out_sink* s = static_cast<out_sink*>(malloc(sizeof(out_sink)));
  if (!s) {
    close(in);
    msg_out_of_memory();
    close(fd);
    return false;
  }
  s->fd = fd;
  s->failed = false;
  s->used = 0;
  // Lines alternate X and Y; the bytes of an unfinished line move to the front of the buffer,
  // which doubles when one line fills it.
  grow_array<char> buf;
  bool read_failed = false, items = true;
  for (;;) {
    if (!buf.reserve(buf.len + (1 << 20))) {
      // The writer on the other end of a pipe must never block: the rest is read and dropped.
      char drop[4096];
      for (;;) {
        const ssize_t n = read(in, drop, sizeof drop);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      break;
    }
    ssize_t got = read(in, buf.data + buf.len, buf.cap - buf.len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read_failed = true;
      break;
    }
    buf.len += static_cast<size_t>(got);
    size_t taken = 0;
    for (;;) {
      const char* p = buf.data + taken;
      const char* nl = static_cast<const char*>(memchr(p, '\n', buf.len - taken));
      if (!nl) break;
      map_line(*s, p, nl, items);
      s->put("\n", 1);
      items = !items;
      taken = static_cast<size_t>(nl + 1 - buf.data);
    }
    memmove(buf.data, buf.data + taken, buf.len - taken);
    buf.len -= taken;
    if (got == 0) {
      // A last line without newline, which the assembly never writes, is copied as it stands.
      s->put(buf.data, buf.len);
      break;
    }
  }
  const bool memory_failed = buf.failed;
  buf.release();
  close(in);
  s->flush();
  const bool write_ok = !s->failed;
  free(s);
  const bool close_ok = close(fd) == 0;
  if (memory_failed) {
    msg_out_of_memory();
    return false;
  }
  if (read_failed) {
    msg_cannot_read(in_name);
    return false;
  }
  if (!write_ok || !close_ok) {
    msg_write_failed(output_filename);
    return false;
  }
  return true;
}

void free_input_maps() {
  lefts.release();
  rights.release();
  name_text.release();
  name_at.release();
  mapped_mode = input_mode::rows;
}

void map_pairs_text(const char* bytes, size_t len, void (*put)(void* ctx, const char* text, size_t n),
                    void* ctx) {
  call_sink s;
  s.to = put;
  s.ctx = ctx;
  s.used = 0;
  bool items = true;
  const char* p = bytes;
  const char* const end = bytes + len;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) {
      s.put(p, static_cast<size_t>(end - p));
      break;
    }
    map_line(s, p, nl, items);
    s.put("\n", 1);
    items = !items;
    p = nl + 1;
  }
  s.flush();
}
