// Scanner and writer of the assembly. Both keep their own block buffer, so the solution file is
// parsed and the output written without a library call per number.
#include "assembly/textio.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assembly/messages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The value of the 8 digits in word (byte 0, the first in memory, most significant; each byte
// a digit value 0 to 9): digits are combined into pairs, then pairs into the whole in two lanes.
static inline uint32_t eight_digit_value(uint64_t word) {
  word = word * 10 + (word >> 8);  // bytes 0, 2, 4, 6: the pairs
  const uint64_t mask = 0x000000FF000000FFULL;
  const uint64_t high = (word & mask) * (100 + (1000000ULL << 32));
  const uint64_t low = ((word >> 16) & mask) * (1 + (10000ULL << 32));
  return static_cast<uint32_t>((high + low) >> 32);
}

// Reads an unsigned token of at most 7 digits from the 8 bytes at p without a branch per digit;
// returns the number of digits (0 when the token is not of that form, for the general path).
static inline int scan_short_token(const unsigned char* p, int& value) {
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return 0;
  uint64_t word;
  memcpy(&word, p, 8);
  // A byte is a digit when its value less '0' is below 10. Borrows and carries only run from a
  // non-digit byte upwards, that is into later bytes, so the lowest flagged byte is the first
  // non-digit.
  const uint64_t x = word - 0x3030303030303030ULL;
  const uint64_t nondigit = (x | (x + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
  if (nondigit == 0) return 0;
  const int ndigits = __builtin_ctzll(nondigit) >> 3;
  if (ndigits == 0) return 0;
  value = static_cast<int>(eight_digit_value(x << (64 - 8 * ndigits)));
  return ndigits;
}

// Almost every token lies wholly inside the unread bytes with a byte after it; it is read here
// through local pointers, a short one eight bytes at a time. A token that reaches the end of the
// unread bytes is read again from its start, blanks already skipped, by the byte-wise form.
bool scan_int(token_scanner& s, int& value) {
  if (s.stopped) return false;
  const unsigned char* p = s.p;
  const unsigned char* const e = s.e;
  while (p < e && is_blank(*p)) p++;
  if (e - p >= 8) {
    const int ndigits = scan_short_token(p, value);
    if (ndigits > 0) {
      s.p = p + ndigits;
      return true;
    }
  }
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

// The bytes that scan_solution classifies at once, and the bytes after them that the load of a
// token's eight bytes may reach.
constexpr size_t window_bytes = 64;
constexpr size_t window_reach = window_bytes + 8;

// Bit i of digits (blanks) is set when byte i of the 64 at p is a digit (white space).
static inline void classify_window(const unsigned char* p, uint64_t& digits, uint64_t& blanks) {
#if defined(__SSE2__)
  digits = blanks = 0;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  for (int j = 0; j < 4; j++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    // c - '0' below 10 and c - '\t' below 5, unsigned, through signed compares of flipped bytes.
    const __m128i d = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), flip);
    const __m128i t = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8('\t')), flip);
    const __m128i is_digit = _mm_cmplt_epi8(d, _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i is_blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                          _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>(0x80 + 5))));
    digits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(is_digit))) << (16 * j);
    blanks |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(is_blank))) << (16 * j);
  }
#else
  digits = blanks = 0;
  for (size_t i = 0; i < window_bytes; i++) {
    digits |= static_cast<uint64_t>(static_cast<unsigned>(p[i] - '0') < 10) << i;
    blanks |= static_cast<uint64_t>(is_blank(p[i])) << i;
  }
#endif
}

// Where the numbers of one solution go as they are read.
struct solution_sink {
  int* X;
  int cap;
  int& n;
  int& support;
  int64_t read;  // numbers of the solution read: the size first, then the items, then the support
};

// Takes the next number of the solution; true when it was the support, the last one.
static inline bool deliver(solution_sink& k, int value) {
  const int64_t i = k.read++;
  if (i == 0) {
    k.n = value;
    return false;
  }
  if (i <= k.n) {
    if (i <= k.cap) k.X[i - 1] = value;
    return false;
  }
  k.support = value;
  return true;
}

// Reads numbers of the solution from the window at p: the digit runs of up to 8 digits that end
// before the window's first byte that is neither digit nor white space, and before its end, so
// each is a whole token read as scan_int reads it. Moves p past the last one taken (or past the
// whole window when it is white space alone) and returns 1 when the solution is complete, 0
// when the window gave something, -1 when it gave nothing (the next token is for scan_int).
static inline int read_window(solution_sink& k, const unsigned char*& p) {
  uint64_t digits, blanks;
  classify_window(p, digits, blanks);
  const uint64_t others = ~(digits | blanks);
  // Only bytes below limit count: a run reaching it may go on, or meet a byte scan_int judges.
  const int limit = others ? __builtin_ctzll(others) : static_cast<int>(window_bytes);
  const uint64_t usable = limit == 64 ? ~uint64_t{0} : (uint64_t{1} << limit) - 1;
  uint64_t starts = digits & ~(digits << 1) & usable;
  if (starts == 0) {
    if (limit == 64) {
      p += window_bytes;  // white space alone
      return 0;
    }
    return -1;
  }
  // Whole tokens: runs that end before the last byte below limit that follows a digit (and so
  // is white space); later starts are dropped.
  const uint64_t ends = ~digits & (digits << 1) & usable;
  if (ends == 0) return -1;
  starts &= ~uint64_t{0} >> __builtin_clzll(ends);
  // The next whole run's value into value, its end into end; false when the whole runs are used
  // up or the next one has more than 8 digits.
  auto next_run = [&](int& value, const unsigned char*& end) {
    if (starts == 0) return false;
    const int at = __builtin_ctzll(starts);
    const int len = __builtin_ctzll(~digits >> at);  // the run ends inside the window
    if (len > 8) return false;
    starts &= starts - 1;
    uint64_t word;
    memcpy(&word, p + at, 8);
    const uint64_t x = word - 0x3030303030303030ULL;
    value = static_cast<int>(eight_digit_value(x << (64 - 8 * len)));
    end = p + at + len;
    return true;
  };
  const unsigned char* taken = nullptr;
  if (k.read == 0) {
    // Usually the whole solution lies in the window: its size, then that many items and the
    // support, stored without a test per number of what it is.
    int value;
    if (!next_run(value, taken)) return -1;
    if (value >= 0 && value <= k.cap) {
      k.n = value;
      k.read = 1;
      int* const X = k.X;
      for (int i = 0; i < value; i++) {
        if (!next_run(X[i], taken)) {
          p = taken;  // the items before it are read; the next window or scan_int goes on
          return 0;
        }
        k.read++;
      }
      if (!next_run(k.support, taken)) {
        p = taken;
        return 0;
      }
      p = taken;
      return 1;
    }
    deliver(k, value);
  }
  for (;;) {
    int value;
    const unsigned char* end;
    if (!next_run(value, end)) break;
    taken = end;
    if (deliver(k, value)) {
      p = taken;
      return 1;
    }
  }
  if (!taken) return -1;
  p = taken;
  return 0;
}

bool scan_solution(token_scanner& s, int* X, int cap, int& n, int& support) {
  if (s.stopped) return false;
  solution_sink k{X, cap, n, support, 0};
  const unsigned char* p = s.p;
  for (;;) {
    if (static_cast<size_t>(s.e - p) >= window_reach) {
      const int got = read_window(k, p);
      if (got > 0) break;
      if (got == 0) continue;
    }
    s.p = p;
    int value;
    if (!scan_int(s, value)) return false;
    p = s.p;
    if (deliver(k, value)) break;
  }
  s.p = p;
  return true;
}

void writer_init(out_writer& w, int fd, const char* path) {
  w.fd = fd;
  w.path = path;
  w.failed = false;
  w.used = 0;
  w.text = nullptr;
  w.text_len = nullptr;
  w.ntexts = 0;
}

static void free_texts(out_writer& w) {
  free(w.text);
  free(w.text_len);
  w.text = nullptr;
  w.text_len = nullptr;
  w.ntexts = 0;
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

void writer_make_texts(out_writer& w, int count) {
  free_texts(w);
  if (count <= 0) return;
  if (count > writer_max_texts) count = writer_max_texts;
  const size_t n = static_cast<size_t>(count);
  // Plain malloc: the table only saves time, so running short of memory is not reported.
  w.text = static_cast<uint64_t*>(malloc(n * sizeof(uint64_t)));
  w.text_len = static_cast<unsigned char*>(malloc(n));
  if (!w.text || !w.text_len) {
    free_texts(w);
    return;
  }
  for (int v = 0; v < count; v++) {
    char bytes[max_int_text + 8] = {};
    const size_t len = static_cast<size_t>(int_text(bytes, v) - bytes);
    memcpy(&w.text[v], bytes, sizeof(uint64_t));
    w.text_len[v] = static_cast<unsigned char>(len);
  }
  w.ntexts = count;
}

// The length of table entry v, its word already loaded. The text's bytes are never 0 and its
// padding is, so on a little-endian machine the highest nonzero byte of the word ends it, which
// spares the load from text_len.
static inline size_t entry_len(uint64_t word, const unsigned char* text_len, int v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  (void)text_len;
  (void)v;
  return static_cast<size_t>(71 - __builtin_clzll(word)) >> 3;
#else
  (void)word;
  return text_len[v];
#endif
}

// Appends v and its blank at out through the table when it holds v; returns the end.
static inline char* number_text(const out_writer& w, char* out, int v) {
  if (static_cast<unsigned>(v) < static_cast<unsigned>(w.ntexts)) {
    const uint64_t word = w.text[v];
    memcpy(out, &word, sizeof(uint64_t));
    return out + entry_len(word, w.text_len, v);
  }
  return int_text(out, v);
}

void put_line(out_writer& w, int count, const int* values) {
  // Invariant: out <= last before each number, so the number (converted, or the 8 bytes of a
  // table entry) and the final line end both fit.
  static_assert(max_int_text >= sizeof(uint64_t), "a table entry fits the room of a number");
  char* const last = w.buf + sizeof w.buf - (max_int_text + 1);
  char* out = w.buf + w.used;
  if (out > last) {
    writer_flush(w);
    out = w.buf;
  }
  out = number_text(w, out, count);
  // No number of the line can start past last when even count numbers of the longest text
  // leave it behind: then the line goes without a test per number, and without a flush, as
  // the tested loop would have made none.
  if (out <= last && static_cast<size_t>(last - out) / max_int_text >= static_cast<size_t>(count)) {
    for (int i = 0; i < count; i++) out = number_text(w, out, values[i]);
    *out++ = '\n';
    w.used = static_cast<size_t>(out - w.buf);
    return;
  }
  for (int i = 0; i < count; i++) {
    if (out > last) {
      w.used = static_cast<size_t>(out - w.buf);
      writer_flush(w);
      out = w.buf;
    }
    out = number_text(w, out, values[i]);
  }
  *out++ = '\n';
  w.used = static_cast<size_t>(out - w.buf);
}

text_table writer_texts(const out_writer& w) { return text_table{w.text, w.text_len, w.ntexts}; }

char* line_text(const text_table& t, char* out, int count, const int* values) {
  auto put = [&t](char* at, int v) {
    if (static_cast<unsigned>(v) < static_cast<unsigned>(t.ntexts)) {
      const uint64_t word = t.text[v];
      memcpy(at, &word, sizeof(uint64_t));
      return at + entry_len(word, t.text_len, v);
    }
    return int_text(at, v);
  };
  out = put(out, count);
  for (int i = 0; i < count; i++) out = put(out, values[i]);
  *out++ = '\n';
  return out;
}

void put_text(out_writer& w, const char* bytes, size_t len) {
  // put_line flushes before a number when used exceeds `limit` (its `out > last`); a number
  // starts after a blank or a line end, except the line end itself, which follows a blank.
  const size_t limit = sizeof w.buf - (max_int_text + 1);
  while (len > 0) {
    if (w.used <= limit) {
      size_t take = limit + 1 - w.used;
      if (take > len) take = len;
      memcpy(w.buf + w.used, bytes, take);
      w.used += take;
      bytes += take;
      len -= take;
      continue;
    }
    const char prev = w.buf[w.used - 1];
    if (((prev == ' ' || prev == '\n') && *bytes != '\n') || w.used == sizeof w.buf) {
      writer_flush(w);
      continue;
    }
    w.buf[w.used++] = *bytes++;
    len--;
  }
}

void put_newline(out_writer& w) {
  if (w.used == sizeof w.buf) writer_flush(w);
  w.buf[w.used++] = '\n';
}

bool writer_close(out_writer& w) {
  writer_flush(w);
  free_texts(w);
  bool ok = !w.failed;
  if (close(w.fd) != 0 && ok) {
    msg_write_failed(w.path);
    ok = false;
  }
  w.fd = -1;
  return ok;
}
