// Transposition of a transaction file and the exchange of the two lines of every biclique.
// Two passes over the data file, as the driver's own: the first counts each item's rows (and the
// costs of the two sides), the second places every row number into its item's slice of one block,
// rows arriving in ascending order, so each slice ends up ascending with no sorting.
#include "assembly/transpose.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "assembly/alloc.h"
#include "assembly/messages.h"
#include "assembly/reader.h"
#include "assembly/tempfile.h"
#include "assembly/textio.h"

bool prefer_transposed(const side_costs& costs) {
  if (costs.sparse || 2 * costs.items_present < costs.items_listed) return false;
  return 4 * costs.items < 3 * costs.rows;
}

namespace {

// What the first pass keeps: per item, how many numbers name it (a repeat on a line counts again).
struct item_counts {
  int* count_of_item;
  size_t size;   // entries of count_of_item, all beyond the largest item 0
  int nrows;     // complete lines
  size_t nnumbers;
  int largest;   // largest item, -1 when there is none
};

// Below this many entries the table grows freely; above it, in automatic mode, only while it stays
// within a small multiple of the numbers read, since a larger one means mostly empty lines.
constexpr size_t dense_floor = size_t{1} << 20;

// Grows the table to hold item x, at least doubling. False (message printed) without memory.
bool grow_to(item_counts& t, size_t need) {
  size_t size = 2 * t.size > need ? 2 * t.size : need;
  int* grown = alloc_zeroed_of<int>(size);
  if (!grown) return false;
  if (t.size) memcpy(grown, t.count_of_item, t.size * sizeof(int));
  free(t.count_of_item);
  t.count_of_item = grown;
  t.size = size;
  return true;
}

// Pass 1. With give_up_when_sparse, stops early (costs.sparse set, true returned) at an item
// number that would make the table far larger than the numbers read so far.
bool count_pass(const char* path, bool give_up_when_sparse, item_counts& t, side_costs& costs) {
  line_reader reader(path);
  if (reader.failed()) return false;
  while (const int_list* line = reader.read_line()) {
    if (t.nrows == INT_MAX) {  // one more row than an int can number
      msg_out_of_range(path);
      return false;
    }
    costs.rows += static_cast<double>(line->count) * line->count;
    for (int k = 0; k < line->count; k++) {
      const int x = line->items[k];
      const size_t need = static_cast<size_t>(x) + 1;
      if (need > t.size) {
        if (give_up_when_sparse && need > dense_floor && need > 4 * (t.nnumbers + k)) {
          costs.sparse = true;
          return true;
        }
        if (!grow_to(t, need)) return false;
      }
      if (t.count_of_item[x] == INT_MAX) {
        msg_out_of_range(path);
        return false;
      }
      t.count_of_item[x]++;
      if (x > t.largest) t.largest = x;
    }
    t.nnumbers += static_cast<size_t>(line->count);
    t.nrows++;
  }
  return !reader.failed();
}

bool data_changed(const char* path) {
  msg_data_changed(path);
  return false;
}

// Pass 2: fills slice x of rows_of_item, which starts at start[x] and has room for the pass-1
// count, with the rows holding x; a row naming x twice is kept once (rows come in ascending order,
// so a repeat is always the slice's last entry). filled[x] ends as the slice's length.
bool fill_pass(const char* path, const item_counts& t, const size_t* start, int* rows_of_item,
               int* filled) {
  line_reader reader(path);
  if (reader.failed()) return false;
  const size_t nitems = static_cast<size_t>(t.largest) + 1;
  int r = 0;
  size_t seen = 0;
  while (const int_list* line = reader.read_line()) {
    if (r == t.nrows) return data_changed(path);
    for (int k = 0; k < line->count; k++) {
      const size_t x = static_cast<size_t>(line->items[k]);
      if (x >= nitems) return data_changed(path);
      int* slice = rows_of_item + start[x];
      const int len = filled[x];
      if (len > 0 && slice[len - 1] == r) continue;
      if (static_cast<size_t>(len) == start[x + 1] - start[x]) return data_changed(path);
      slice[len] = r;
      filled[x] = len + 1;
    }
    seen += static_cast<size_t>(line->count);
    r++;
  }
  if (reader.failed()) return false;
  if (r != t.nrows || seen != t.nnumbers) return data_changed(path);
  return true;
}

// Writes line w = the filled[w] rows of slice w, for every item, to the descriptor fd (closed
// here). False (message printed) when a write fails.
bool write_slices(int fd, const char* path, const item_counts& t, const size_t* start,
                  const int* rows_of_item, const int* filled) {
  out_writer* w = alloc_of<out_writer>(1);
  if (!w) {
    close(fd);
    return false;
  }
  writer_init(*w, fd, path);
  writer_make_texts(*w, t.nrows);
  const size_t nitems = static_cast<size_t>(t.largest) + 1;
  for (size_t x = 0; x < nitems; x++) {
    const int* slice = rows_of_item + start[x];
    for (int k = 0; k < filled[x]; k++) put_int(*w, slice[k]);
    put_newline(*w);
  }
  bool ok = writer_close(*w);
  free(w);
  return ok;
}

// Pass 2 and the writing of the transposed file; false (message printed) on failure.
const char* make_transposed(const char* path, item_counts& t) {
  const size_t nitems = static_cast<size_t>(t.largest) + 1;
  size_t* start = alloc_of<size_t>(nitems + 1);
  int* rows_of_item = start ? alloc_of<int>(t.nnumbers) : nullptr;
  int* filled = rows_of_item ? alloc_zeroed_of<int>(nitems) : nullptr;
  const char* out_path = nullptr;
  if (filled) {
    start[0] = 0;
    for (size_t x = 0; x < nitems; x++) start[x + 1] = start[x] + t.count_of_item[x];
    if (fill_pass(path, t, start, rows_of_item, filled)) {
      int fd;
      out_path = create_temp_file(fd);
      if (out_path && !write_slices(fd, out_path, t, start, rows_of_item, filled)) {
        remove_temp_file(out_path);
        out_path = nullptr;
      }
    }
  }
  free(start);
  free(rows_of_item);
  free(filled);
  return out_path;
}

}  // namespace

const char* transpose_data(const char* data_filename, transpose_mode mode, bool& ok) {
  ok = false;
  item_counts t{nullptr, 0, 0, 0, -1};
  side_costs costs{0, 0, 0, 0, false};
  const bool automatic = mode == transpose_mode::automatic;
  if (!count_pass(data_filename, automatic, t, costs)) {
    free(t.count_of_item);
    return nullptr;
  }
  costs.items_listed = static_cast<int64_t>(t.largest) + 1;
  for (int x = 0; x <= t.largest && !costs.sparse; x++) {
    const double c = t.count_of_item[x];
    costs.items += c * c;
    costs.items_present += c > 0;
  }
  const char* out_path = nullptr;
  if (mode == transpose_mode::yes || (automatic && prefer_transposed(costs))) {
    out_path = make_transposed(data_filename, t);
    ok = out_path != nullptr;
  } else {
    ok = true;
  }
  free(t.count_of_item);
  return out_path;
}

namespace {

// Buffered writes to a descriptor; after a failure everything else is dropped.
struct byte_sink {
  int fd;
  bool failed;
  size_t used;
  char buf[1 << 16];
};

void sink_write(byte_sink& s, const char* bytes, size_t len) {
  while (len > 0 && !s.failed) {
    ssize_t put = write(s.fd, bytes, len);
    if (put < 0) {
      if (errno == EINTR) continue;
      s.failed = true;
      return;
    }
    bytes += put;
    len -= static_cast<size_t>(put);
  }
}

void sink_flush(byte_sink& s) {
  sink_write(s, s.buf, s.used);
  s.used = 0;
}

void sink_put(byte_sink& s, const char* bytes, size_t len) {
  if (s.used + len > sizeof s.buf) sink_flush(s);
  if (len > sizeof s.buf) {
    sink_write(s, bytes, len);
    return;
  }
  memcpy(s.buf + s.used, bytes, len);
  s.used += len;
}

// Hands the complete pairs of lines at the start of bytes[0, size) to put, each in exchanged
// order (second line, then first), and returns how many bytes they took. At the end of the file
// (at_end) a last unpaired or unterminated line, which the assembly never writes, goes to put as
// it stands.
template <class PUT>
size_t exchange_pairs_to(const char* bytes, size_t size, bool at_end, PUT put) {
  const char* p = bytes;
  const char* const e = bytes + size;
  while (p < e) {
    const char* first_end = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(e - p)));
    const char* second_end =
        first_end ? static_cast<const char*>(memchr(first_end + 1, '\n',
                                                    static_cast<size_t>(e - first_end - 1)))
                  : nullptr;
    if (!second_end) {
      if (!at_end) break;
      put(p, static_cast<size_t>(e - p));
      return size;
    }
    put(first_end + 1, static_cast<size_t>(second_end - first_end));
    put(p, static_cast<size_t>(first_end + 1 - p));
    p = second_end + 1;
  }
  return static_cast<size_t>(p - bytes);
}

// exchange_pairs_to into the sink s.
size_t exchange_pairs(byte_sink& s, const char* bytes, size_t size, bool at_end) {
  return exchange_pairs_to(bytes, size, at_end,
                           [&s](const char* text, size_t len) { sink_put(s, text, len); });
}

// Reads the file on descriptor in block by block and writes its pairs exchanged to s; the bytes
// of an unfinished pair move to the front, and the buffer doubles when one pair fills it.
// Returns 0, or 1 on a read error, or 2 without memory (message printed).
int exchange_file(byte_sink& s, int in) {
  size_t cap = size_t{1} << 20, used = 0;
  char* buf = alloc_of<char>(cap);
  if (!buf) return 2;
  int ok = 0;
  for (;;) {
    ssize_t got = read(in, buf + used, cap - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = 1;
      break;
    }
    used += static_cast<size_t>(got);
    const bool at_end = got == 0;
    const size_t taken = exchange_pairs(s, buf, used, at_end);
    memmove(buf, buf + taken, used - taken);
    used -= taken;
    if (at_end) break;
    if (used == cap) {
      char* grown = alloc_of<char>(2 * cap);
      if (!grown) {
        ok = 2;
        break;
      }
      memcpy(grown, buf, used);
      free(buf);
      buf = grown;
      cap *= 2;
    }
  }
  free(buf);
  return ok;
}

}  // namespace

bool write_exchanged(const char* pairs_path, int fd, const char* output_filename) {
  int in = open(pairs_path, O_RDONLY | O_CLOEXEC);
  byte_sink* s = in >= 0 ? alloc_of<byte_sink>(1) : nullptr;
  if (!s) {
    if (in < 0) msg_cannot_read(pairs_path);
    if (in >= 0) close(in);
    close(fd);
    return false;
  }
  s->fd = fd;
  s->failed = false;
  s->used = 0;
  const int read_result = exchange_file(*s, in);
  close(in);
  sink_flush(*s);
  const bool write_ok = !s->failed;
  free(s);
  const bool close_ok = close(fd) == 0;
  if (read_result != 0) {
    if (read_result == 1) msg_cannot_read(pairs_path);
    return false;
  }
  if (!write_ok || !close_ok) {
    msg_write_failed(output_filename);
    return false;
  }
  return true;
}

size_t exchange_pairs_text(const char* bytes, size_t size, char* out) {
  return exchange_pairs_to(bytes, size, false, [&out](const char* text, size_t len) {
    memcpy(out, text, len);
    out += len;
  });
}
