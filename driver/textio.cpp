// Scanner and writer of the assembly. Both keep their own block buffer, so the solution file is
// parsed and the output written without a library call per number.
#include "textio.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "messages.h"

void scanner_init_stream(token_scanner& s, FILE* fp) {
  s.fp = fp;
  s.p = s.e = s.block;
  s.stopped = false;
}

void scanner_init_bytes(token_scanner& s, const char* bytes, size_t size) {
  s.fp = nullptr;
  s.p = reinterpret_cast<const unsigned char*>(bytes);
  s.e = s.p + size;
  s.stopped = false;
}

// Next unread byte without consuming it, or -1 at the end of the input or at a read error.
static inline int peek_byte(token_scanner& s) {
  if (s.p == s.e) {
    if (!s.fp) return -1;
    size_t got = fread(s.block, 1, sizeof s.block, s.fp);
    if (got == 0) return -1;
    s.p = s.block;
    s.e = s.block + got;
  }
  return *s.p;
}

// The white space of the C locale, which "%d" skips.
static inline bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static bool stop(token_scanner& s) {
  s.stopped = true;
  return false;
}

bool scan_int(token_scanner& s, int& value) {
  if (s.stopped) return false;
  int c = peek_byte(s);
  while (c >= 0 && is_blank(c)) {
    s.p++;
    c = peek_byte(s);
  }
  bool negative = c == '-';
  if (c == '-' || c == '+') {
    s.p++;
    c = peek_byte(s);
  }
  if (c < 0 || static_cast<unsigned>(c - '0') >= 10) return stop(s);
  // Magnitude stays at most INT_MAX + 1 (the magnitude of INT_MIN) while digits are added.
  int64_t magnitude = 0;
  do {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > static_cast<int64_t>(INT_MAX) + 1) return stop(s);
    s.p++;
    c = peek_byte(s);
  } while (c >= 0 && static_cast<unsigned>(c - '0') < 10);
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT_MAX) return stop(s);
  value = static_cast<int>(v);
  return true;
}

void writer_init(out_writer& w, int fd, const char* path) {
  w.fd = fd;
  w.path = path;
  w.failed = false;
  w.used = 0;
}

// Writes all buffered bytes; after the first failure the bytes are dropped.
static void flush_buffer(out_writer& w) {
  size_t done = 0;
  while (!w.failed && done < w.used) {
    ssize_t n = write(w.fd, w.buf + done, w.used - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      msg_write_failed(w.path);
      w.failed = true;
    }
  }
  w.used = 0;
}

// Room for the longest number, its sign and the blank.
static const size_t max_int_text = 12;

void put_int(out_writer& w, int v) {
  if (w.used > sizeof w.buf - max_int_text) flush_buffer(w);
  char* out = w.buf + w.used;
  uint32_t u = static_cast<uint32_t>(v);
  if (v < 0) {
    *out++ = '-';
    u = 0u - u;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) *out++ = digits[--n];
  *out++ = ' ';
  w.used = static_cast<size_t>(out - w.buf);
}

void put_newline(out_writer& w) {
  if (w.used == sizeof w.buf) flush_buffer(w);
  w.buf[w.used++] = '\n';
}

bool writer_close(out_writer& w) {
  flush_buffer(w);
  bool ok = !w.failed;
  if (close(w.fd) != 0 && ok) {
    msg_write_failed(w.path);
    ok = false;
  }
  w.fd = -1;
  return ok;
}
