// Solution output: the decimal writer, the 100000-byte output buffer with its flush rule, and the
// solution file's opening and closing.
// Invariant: fprint_buf <= fprint_ptr <= fprint_buf + FPRINT_BUF_SIZE; between two solution lines
// at most FPRINT_FLUSH_MARK bytes are buffered, and every write but the pieces of a line longer
// than the whole buffer ends with a newline.
#include "output/output.h"
#include "output/record_relay.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "containers/msg.h"
#include "miner/state.h"

// The main thread's buffer; a search thread points fprint_buf at a buffer of its own.
static char fprint_main_buf[FPRINT_BUF_SIZE];
ORX_TLS char* fprint_buf = fprint_main_buf;
ORX_TLS char* fprint_ptr = fprint_main_buf;
ORX_TLS void (*fprint_sink)(const char* data, size_t len) = nullptr;
FILE* fprint_fp = nullptr;

// Name of the open solution file, for the write-error messages.
static const char* fprint_name = "";

// Longest text of one number and its separator: ten digits of 2147483647 and a blank or newline.
constexpr int FPRINT_NUM_MAX = 11;

void fprint_int_init(const char* name) {
  fprint_ptr = fprint_buf;
  fprint_name = name;
  fprint_fp = fopen(name, "w+");
  if (!fprint_fp) MSG_file_open_error("fprint_int_init", name);
  // The buffer above already gathers the lines into large writes; a second stdio buffer would
  // only copy them again and hold back a write error until the close.
  setvbuf(fprint_fp, nullptr, _IONBF, 0);
}

// The two-digit texts of 0 .. 99, so that a number is written two digits per division.
static const char fprint_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal at p (0 for a value of 0 or less) and returns the position after it.
static inline char* fprint_dec(char* p, int v) {
  if (v <= 0) {
    *p++ = '0';
    return p;
  }
  unsigned u = static_cast<unsigned>(v);
  int digits = 1;
  for (unsigned t = u; t >= 10; t /= 10) digits++;
  char* const end = p + digits;
  char* q = end;
  // From the least significant end backwards, two digits at a time.
  while (u >= 100) {
    const unsigned r = u % 100;
    u /= 100;
    q -= 2;
    q[0] = fprint_pairs[2 * r];
    q[1] = fprint_pairs[2 * r + 1];
  }
  if (u >= 10) {
    q -= 2;
    q[0] = fprint_pairs[2 * u];
    q[1] = fprint_pairs[2 * u + 1];
  } else {
    *--q = static_cast<char>('0' + u);
  }
  return end;
}

void fprint_int(int v) { fprint_ptr = fprint_dec(fprint_ptr, v); }

// Writes the buffered bytes to the solution file in one write and empties the buffer; label names
// the routine in the message when the write fails.
static void fprint_flush(const char* label) {
  size_t len = static_cast<size_t>(fprint_ptr - fprint_buf);
  fprint_ptr = fprint_buf;
  if (len == 0) return;
  if (fprint_sink) {
    fprint_sink(fprint_buf, len);
    return;
  }
  fprint_write(fprint_buf, len, label);
}

// Record mode (see output.h): the receiver, and a record that the end of a write cut, waiting
// for its rest. carry holds carry_len bytes of the cut record; items is the room a record's items
// are copied to, so that the receiver gets aligned ints whatever the bytes' offset. Both hold
// one record of max_items items, made when the mode is set: decoding never allocates.
namespace {
struct fprint_records_state {
  FPRINT_VISIT visit = nullptr;
  FPRINT_STREAM stream = nullptr;  // instead of visit: the stream as it is
  void* ctx = nullptr;
  bool refused = false;
  char* carry = nullptr;
  size_t carry_len = 0;
  int* items = nullptr;
};
fprint_records_state fprint_rec;

// Bytes of the record whose first int (its item count) is at p.
size_t fprint_record_bytes(const char* p) {
  int n;
  memcpy(&n, p, sizeof n);
  return sizeof(int) * (static_cast<size_t>(n) + 2);
}

// Hands the whole record at p to the receiver.
void fprint_deliver(const char* p) {
  int n, support;
  memcpy(&n, p, sizeof n);
  memcpy(fprint_rec.items, p + sizeof(int), sizeof(int) * static_cast<size_t>(n));
  memcpy(&support, p + sizeof(int) * (static_cast<size_t>(n) + 1), sizeof support);
  if (!fprint_rec.visit(fprint_rec.ctx, fprint_rec.items, n, support)) fprint_rec.refused = true;
}

// Decodes len bytes of the record stream: first the rest of a cut record, then every whole
// record, then the start of the next one into carry.
void fprint_decode(const char* data, size_t len) {
  while (len > 0 && !fprint_rec.refused) {
    if (fprint_rec.carry_len > 0 || len < sizeof(int)) {
      // The count first, then the rest of the record, a piece at a time.
      size_t want = sizeof(int) - std::min(fprint_rec.carry_len, sizeof(int));
      if (want == 0) want = fprint_record_bytes(fprint_rec.carry) - fprint_rec.carry_len;
      const size_t take = std::min(want, len);
      memcpy(fprint_rec.carry + fprint_rec.carry_len, data, take);
      fprint_rec.carry_len += take;
      data += take;
      len -= take;
      if (fprint_rec.carry_len >= sizeof(int) &&
          fprint_rec.carry_len == fprint_record_bytes(fprint_rec.carry)) {
        fprint_deliver(fprint_rec.carry);
        fprint_rec.carry_len = 0;
      }
      continue;
    }
    const size_t bytes = fprint_record_bytes(data);
    if (bytes > len) {
      memcpy(fprint_rec.carry, data, len);
      fprint_rec.carry_len = len;
      return;
    }
    fprint_deliver(data);
    data += bytes;
    len -= bytes;
  }
}

bool fprint_records_on() { return fprint_rec.visit || fprint_rec.stream; }

// Where the bytes of the record stream go: to the stream receiver, or decoded to the visitor.
void fprint_take(const char* data, size_t len) {
  if (!fprint_rec.stream) {
    fprint_decode(data, len);
  } else if (!fprint_rec.refused && !fprint_rec.stream(fprint_rec.ctx, data, len)) {
    fprint_rec.refused = true;
  }
}

// The relay's end of the stream: once the receiver has refused, the rest is not wanted.
void fprint_take_relayed(const char* data, size_t len) {
  fprint_take(data, len);
  if (fprint_rec.refused) relay_drop();
}
}  // namespace

void fprint_write(const char* data, size_t len, const char* label) {
  if (fprint_records_on()) {
    if (relay_active()) {
      relay_put(data, len);
    } else {
      fprint_take(data, len);
    }
    return;
  }
  if (fwrite(data, 1, len, fprint_fp) != len) MSG_file_write_error(label, fprint_name);
}

bool fprint_send(int in_fd, long long offset, size_t len, const char* label) {
  if (fprint_records_on()) return false;  // no file: the bytes are read back and decoded
  const int out = fileno(fprint_fp);
  struct stat st;
  if (out < 0 || fstat(out, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) return false;
  size_t done = 0;
  while (done < len) {
    off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
    const size_t piece = len - done < (size_t{1} << 30) ? len - done : size_t{1} << 30;
    const ssize_t put = sendfile(out, in_fd, &at, piece);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (done == 0 && put < 0 && (errno == EINVAL || errno == ENOSYS)) return false;
      MSG_file_write_error(label, fprint_name);
    }
    done += static_cast<size_t>(put);
  }
  // The stream was passed by: its own idea of the position (what ftello answers) follows the
  // kernel's again.
  if (S_ISREG(st.st_mode)) {
    const off_t pos = lseek(out, 0, SEEK_CUR);
    if (pos < 0 || fseeko(fprint_fp, pos, SEEK_SET) != 0) MSG_file_write_error(label, fprint_name);
  }
  return true;
}

void fprint_drain() { fprint_flush("ORX_output_itemset"); }

// Number of bytes fprint_int(v) writes.
static int fprint_int_len(int v) {
  int digits = 1;  // also the single 0 of a value of 0 or less
  for (int r = v; r >= 10; r /= 10) digits++;
  return digits;
}

// Exact length in bytes of the current solution's line.
static int64_t fprint_line_len(int size) {
  int64_t len = fprint_int_len(size) + 1 + fprint_int_len(ORX_cur_sup) + 1;
  const int* items = ORX_itemset.q;
  for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) len += fprint_int_len(ORX_perm[items[k]]) + 1;
  return len;
}

// Appends v and its separator, first flushing when fewer than FPRINT_NUM_MAX bytes are free: only
// a line longer than the whole buffer takes this path, and it is written out in pieces.
static void fprint_int_piece(int v, char sep) {
  if (FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf) < FPRINT_NUM_MAX) fprint_flush("ORX_output_itemset");
  fprint_int(v);
  *fprint_ptr++ = sep;
}

// Writes a line that may not fit in the room left: flushes first when it does not, and writes a
// line longer than the whole buffer in pieces. The file's bytes are those of the plain path.
static void ORX_output_itemset_long(int size) {
  int64_t len = fprint_line_len(size);
  if (len > FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf)) fprint_flush("ORX_output_itemset");
  const int* items = ORX_itemset.q;
  fprint_int_piece(size, ' ');
  for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) fprint_int_piece(ORX_perm[items[k]], ' ');
  fprint_int_piece(ORX_cur_sup, '\n');
}

static const char* fprint_names = nullptr;
static const size_t* fprint_names_at = nullptr;
// Neither names nor records: the plain lines of numbers, the one test ORX_output_itemset makes.
static bool fprint_plain = true;

void fprint_set_names(const char* text, const size_t* at) {
  fprint_names = text;
  fprint_names_at = at;
  fprint_plain = !fprint_names && !fprint_records_on();
}

void fprint_set_records(FPRINT_VISIT visit, void* ctx, int max_items) {
  // A run that ends early leaves what the relay still holds undelivered.
  relay_drop();
  relay_finish();
  free(fprint_rec.carry);
  free(fprint_rec.items);
  fprint_rec = fprint_records_state{};
  if (visit) {
    const size_t ints = static_cast<size_t>(max_items > 0 ? max_items : 0) + 2;
    fprint_rec.carry = static_cast<char*>(malloc(sizeof(int) * ints));
    fprint_rec.items = static_cast<int*>(malloc(sizeof(int) * ints));
    if (!fprint_rec.carry || !fprint_rec.items) {
      fprint_set_records(nullptr, nullptr, 0);
      throw std::bad_alloc();
    }
    fprint_rec.visit = visit;
    fprint_rec.ctx = ctx;
  }
  fprint_plain = !fprint_names && !fprint_records_on();
}

void fprint_set_record_stream(FPRINT_STREAM stream, void* ctx) {
  fprint_set_records(nullptr, nullptr, 0);
  fprint_rec.stream = stream;
  fprint_rec.ctx = stream ? ctx : nullptr;
  fprint_plain = !fprint_names && !fprint_records_on();
}

bool fprint_relay_records() { return fprint_records_on() && relay_start(fprint_take_relayed); }

void fprint_records_end(void (*poll)()) {
  fprint_flush("fprint_int_close");
  relay_finish(poll);
  assert(fprint_rec.refused || fprint_rec.carry_len == 0);
}

// Appends v as a native int, flushing first when the buffer is full: only a record longer than
// the whole buffer takes this path, and it goes out in pieces.
static void fprint_int32_piece(int v) {
  if (FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf) < static_cast<int64_t>(sizeof v)) {
    fprint_flush("ORX_output_itemset");
  }
  memcpy(fprint_ptr, &v, sizeof v);
  fprint_ptr += sizeof v;
}

// The current solution as a record, flushed as the text lines are: a record that does not fit
// in the room left is preceded by a flush, one longer than the whole buffer goes out in pieces.
static void ORX_output_itemset_record(int size) {
  const int* items = ORX_itemset.q;
  const int n = ORX_itemset.tail - ORX_itemset.head;
  // The itemset's head stays 0: its size is its number of items.
  assert(size == n);
  (void)size;
  const int64_t bytes = static_cast<int64_t>(sizeof(int)) * (static_cast<int64_t>(n) + 2);
  if (bytes > FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf)) fprint_flush("ORX_output_itemset");
  fprint_int32_piece(n);
  for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) fprint_int32_piece(ORX_perm[items[k]]);
  fprint_int32_piece(ORX_cur_sup);
  if (fprint_ptr - fprint_buf > FPRINT_FLUSH_MARK) fprint_flush("ORX_output_itemset");
}

// Appends len bytes, flushing whenever the buffer fills: only a line longer than the whole
// buffer is written out in pieces this way.
static void fprint_bytes_piece(const char* s, size_t len) {
  while (len > 0) {
    size_t room = static_cast<size_t>(FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf));
    if (room == 0) {
      fprint_flush("ORX_output_itemset");
      continue;
    }
    size_t k = len < room ? len : room;
    memcpy(fprint_ptr, s, k);
    fprint_ptr += k;
    s += k;
    len -= k;
  }
}

// The solution line with names in place of item numbers, flushed as the plain path's lines are.
static void ORX_output_itemset_names(int size) {
  const int* items = ORX_itemset.q;
  int64_t len = fprint_int_len(size) + 1 + fprint_int_len(ORX_cur_sup) + 1;
  for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) {
    const int d = ORX_perm[items[k]];
    len += static_cast<int64_t>(fprint_names_at[d + 1] - fprint_names_at[d]);
  }
  if (len > FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf)) fprint_flush("ORX_output_itemset");
  fprint_int_piece(size, ' ');
  for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) {
    const int d = ORX_perm[items[k]];
    fprint_bytes_piece(fprint_names + fprint_names_at[d], fprint_names_at[d + 1] - fprint_names_at[d]);
  }
  fprint_int_piece(ORX_cur_sup, '\n');
  if (fprint_ptr - fprint_buf > FPRINT_FLUSH_MARK) fprint_flush("ORX_output_itemset");
}

void ORX_output_itemset(int size) {
  if (!fprint_plain) {
    if (fprint_records_on()) {
      ORX_output_itemset_record(size);
    } else {
      ORX_output_itemset_names(size);
    }
    return;
  }
  int64_t room = FPRINT_BUF_SIZE - (fprint_ptr - fprint_buf);
  int64_t count = static_cast<int64_t>(ORX_itemset.tail) - ORX_itemset.head;
  if ((count + 2) * FPRINT_NUM_MAX > room) {
    ORX_output_itemset_long(size);
  } else {
    // The bound above guarantees the whole line fits: no check per number. A local position
    // keeps the stores of the digits from forcing reloads of the global one.
    const int* items = ORX_itemset.q;
    char* p = fprint_dec(fprint_ptr, size);
    *p++ = ' ';
    for (int k = ORX_itemset.head; k < ORX_itemset.tail; k++) {
      p = fprint_dec(p, ORX_perm[items[k]]);
      *p++ = ' ';
    }
    p = fprint_dec(p, ORX_cur_sup);
    *p++ = '\n';
    fprint_ptr = p;
  }
  if (fprint_ptr - fprint_buf > FPRINT_FLUSH_MARK) fprint_flush("ORX_output_itemset");
}

void fprint_int_close() {
  fprint_flush("fprint_int_close");
  FILE* fp = fprint_fp;
  fprint_fp = nullptr;
  if (fclose(fp) != 0) MSG_file_write_error("fprint_int_close", fprint_name);
}

void fprint_release() {
  if (fprint_fp) fclose(fprint_fp);
  fprint_fp = nullptr;
  fprint_ptr = fprint_buf;
  fprint_name = "";
  fprint_set_records(nullptr, nullptr, 0);
}
