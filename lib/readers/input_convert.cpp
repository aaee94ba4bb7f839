// Conversion of edge lists and names into the dense transaction format, and the mapping of the
// bicliques back. The bytes are read by the miner's reader (readers/formats.h), through its calls
// that throw nothing; the tables it hands back are plain arrays.
// Invariants: the temporary file holds only complete lines of decimal numbers separated by single
// blanks; maps.lefts[r] is row r's id and maps.rights[k] item k's id, both ascending; a name's
// number is its index in the table, given in order of first appearance and never changed.
#include "readers/input_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assembly/messages.h"
#include "assembly/tempfile.h"
#include "readers/formats.h"

namespace {

// A growable byte array; after a failed growth `failed` holds.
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
  void release() {
    free(data);
    data = nullptr;
    len = cap = 0;
    failed = false;
  }
};

// The tables that map the temporary file's numbers back: edges row -> left id and item -> right
// id, names per name its output form and one blank.
input_mode mapped_mode = input_mode::rows;
INPUT_DENSE maps = {nullptr, 0, nullptr, 0, nullptr, nullptr, 0};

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes text[0, len) to a fresh temporary file: its path, or nullptr (message printed) on failure.
const char* write_temp(const char* text, size_t len) {
  int fd;
  const char* path = create_temp_file(fd);
  if (!path) return nullptr;
  size_t done = 0;
  while (done < len) {
    ssize_t put = write(fd, text + done, len - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  if (close(fd) != 0 || done < len) {
    msg_write_failed(path);
    remove_temp_file(path);
    return nullptr;
  }
  return path;
}

// The put of convert_input: the dense text into a fresh temporary file, whose path (nullptr on
// failure, message printed) goes to *ctx.
void put_temp(void* ctx, const char* text, size_t n) {
  *static_cast<const char**>(ctx) = write_temp(text, n);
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
    } else if (mapped_mode == input_mode::names && items && static_cast<size_t>(v) < maps.names) {
      s.put(maps.forms + maps.forms_at[v], maps.forms_at[v + 1] - maps.forms_at[v]);
    } else if (mapped_mode == input_mode::edges && items && static_cast<size_t>(v) < maps.rights_len) {
      s.put_int(maps.rights[v]);
      s.put(" ", 1);
    } else if (mapped_mode == input_mode::edges && !items && static_cast<size_t>(v) < maps.lefts_len) {
      s.put_int(maps.lefts[v]);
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
  grow_array<char> bytes;
  if (!read_file(data_filename, bytes)) {
    bytes.release();
    return nullptr;
  }
  long long line = 0;
  const char* path = nullptr;
  const input_scan r = convert_input_bytes(bytes.data, bytes.len, in, put_temp, &path, &line);
  bytes.release();
  if (r == input_scan::bad_line && in.mode == input_mode::edges) msg_not_an_edge(line, data_filename);
  if (r == input_scan::bad_line && in.mode == input_mode::names) msg_not_text(line, data_filename);
  if (r == input_scan::too_large) msg_out_of_range(data_filename);
  if (r == input_scan::no_memory) msg_out_of_memory();
  return path;
}

input_scan convert_input_bytes(const char* bytes, size_t len, const input_options& in,
                              void (*put)(void* ctx, const char* text, size_t n), void* ctx,
                              long long* line) {
  free_input_maps();
  mapped_mode = in.mode;
  const bool edges = in.mode == input_mode::edges;
  const int r = edges ? INPUT_dense_edges(bytes, len, &maps, put, ctx, line)
                      : INPUT_dense_names(bytes, len, in.sep, &maps, put, ctx, line);
  switch (r) {
    case INPUT_SCAN_OK:
      return input_scan::ok;
    case INPUT_SCAN_BAD_LINE:
      return input_scan::bad_line;
    case INPUT_SCAN_TOO_LARGE:
      // More names than item numbers: the driver has always called that a lack of memory.
      return edges ? input_scan::too_large : input_scan::no_memory;
    default:
      return input_scan::no_memory;
  }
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
  INPUT_dense_free(&maps);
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
