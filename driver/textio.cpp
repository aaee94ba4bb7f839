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

// The byte-wise form of scan_int, for a token that may cross the end of the unread bytes: every
// byte goes through peek_byte, which refills the block.
static bool scan_int_bytewise(token_scanner& s, int& value) {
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

// Almost every token lies wholly inside the unread bytes with a byte after it; it is read here
// through local pointers. A token that reaches the end of the unread bytes is read again from its
// start, blanks already skipped, by the byte-wise form.
bool scan_int(token_scanner& s, int& value) {
  if (s.stopped) return false;
  const unsigned char* p = s.p;
  const unsigned char* const e = s.e;
  while (p < e && is_blank(*p)) p++;
  const unsigned char* q = p;
  if (q < e && (*q == '-' || *q == '+')) q++;
  if (q < e) {
    if (static_cast<unsigned>(*q - '0') >= 10) return stop(s);
    const bool negative = *p == '-';
    int64_t magnitude = 0;
    do {
      magnitude = magnitude * 10 + (*q - '0');
      if (magnitude > static_cast<int64_t>(INT_MAX) + 1) return stop(s);
      q++;
    } while (q < e && static_cast<unsigned>(*q - '0') < 10);
    if (q < e) {
      const int64_t v = negative ? -magnitude : magnitude;
      if (v > INT_MAX) return stop(s);
      value = static_cast<int>(v);
      s.p = q;
      return true;
    }
  }
  s.p = p;
  return scan_int_bytewise(s, value);
}

void writer_init(out_writer& w, int fd, const char* path) {
  w.fd = fd;
  w.path = path;
  w.failed = false;
  w.used = 0;
}

const char digit_pairs[200] = {
#define DIGIT_ROW(t) t, '0', t, '1', t, '2', t, '3', t, '4', t, '5', t, '6', t, '7', t, '8', t, '9'
    DIGIT_ROW('0'), DIGIT_ROW('1'), DIGIT_ROW('2'), DIGIT_ROW('3'), DIGIT_ROW('4'),
    DIGIT_ROW('5'), DIGIT_ROW('6'), DIGIT_ROW('7'), DIGIT_ROW('8'), DIGIT_ROW('9'),
#undef DIGIT_ROW
};

void writer_flush(out_writer& w) {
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

void put_newline(out_writer& w) {
  if (w.used == sizeof w.buf) writer_flush(w);
  w.buf[w.used++] = '\n';
}

bool writer_close(out_writer& w) {
  writer_flush(w);
  bool ok = !w.failed;
  if (close(w.fd) != 0 && ok) {
    msg_write_failed(w.path);
    ok = false;
  }
  w.fd = -1;
  return ok;
}
