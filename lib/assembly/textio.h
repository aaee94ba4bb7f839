// Number I/O of the assembly without a formatted-I/O call per number: a scanner of
// whitespace-separated ints (read the way "%d" reads them) and a buffered writer of "%d " bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Scanner over a stream (block-wise) or over bytes in memory. Once it has stopped, at the end,
// at a read error or at a token that is not a number, it stays stopped.
struct token_scanner {
  FILE* fp;                  // nullptr when scanning bytes in memory
  const unsigned char* p;    // next unread byte
  const unsigned char* e;    // end of the unread bytes
  bool stopped;
  unsigned char block[1 << 16];
};

// Starts scanning fp from its current position; the stream stays owned by the caller.
void scanner_init_stream(token_scanner& s, FILE* fp);
// Starts scanning size bytes at bytes; they must outlive the scanner.
void scanner_init_bytes(token_scanner& s, const char* bytes, size_t size);
// Skips white space and reads one optional sign and a run of digits into value. False (and the
// scanner stops) at the end, at a read error, at anything else, or at a value beyond the int range.
bool scan_int(token_scanner& s, int& value);

// Reads one solution of a solution file: its size n, then n items (the first cap of them into X,
// the rest read and dropped), then its support. False when the numbers end or stop first (the
// scanner then stays stopped or at its end). Every number is read exactly as scan_int reads it;
// a short token lying wholly in the unread bytes takes a path without a call.
bool scan_solution(token_scanner& s, int* X, int cap, int& n, int& support);

// Buffered writer on a file descriptor. A failed write prints one message naming the file;
// later output is dropped and the failure is reported again by writer_close.
// Optionally it holds the text of the numbers 0 to ntexts - 1, so that put_line copies the text
// of a small number instead of converting it.
struct out_writer {
  int fd;
  const char* path;  // for messages; owned by the caller
  bool failed;
  size_t used;       // bytes of buf not yet written
  uint64_t* text;    // text[v]: the bytes of "%d " for v, zero-padded to 8; owned
  unsigned char* text_len;  // text_len[v]: how many of them
  int ntexts;        // numbers with a text; 0 when there is no table
  char buf[1 << 16];
};

void writer_init(out_writer& w, int fd, const char* path);
// Makes the texts of 0 to count - 1 (at most writer_max_texts); without memory for them the
// writer just goes on converting every number, so a failure here is silent and harmless.
void writer_make_texts(out_writer& w, int count);
// A text of seven digits and its blank fills the eight bytes of an entry.
constexpr int writer_max_texts = 1 << 20;
// Writes out the buffered bytes (dropped after a failure) and empties the buffer.
void writer_flush(out_writer& w);
// Appends a line end.
void put_newline(out_writer& w);

// "00" to "99", for writing two digits at a time.
extern const char digit_pairs[200];
// Room for the longest int, its sign and the blank.
constexpr size_t max_int_text = 12;

// Writes v in decimal and one blank at out, at most max_int_text bytes; returns the end. The
// digits are written from the end, two at a time. (Branch-free forms, a digit count from the bit
// length and all eight digits computed in parallel lanes, measured slower on the movielens
// output: the branches here are mostly predicted.)
inline char* int_text(char* out, int v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (v < 0) {
    *out++ = '-';
    u = 0u - u;
  }
  int ndigits = 1;
  for (uint32_t t = u; t >= 10; t /= 10) ndigits++;
  char* const end = out + ndigits;
  char* q = end;
  while (u >= 100) {
    q -= 2;
    memcpy(q, digit_pairs + 2 * (u % 100), 2);
    u /= 100;
  }
  if (u >= 10) {
    memcpy(q - 2, digit_pairs + 2 * u, 2);
  } else {
    q[-1] = static_cast<char>('0' + u);
  }
  *end = ' ';
  return end + 1;
}

// Appends v in decimal followed by one blank: the bytes of "%d ".
inline void put_int(out_writer& w, int v) {
  if (w.used > sizeof w.buf - max_int_text) writer_flush(w);
  w.used = static_cast<size_t>(int_text(w.buf + w.used, v) - w.buf);
}

// Appends one line: count, then the count numbers at values, each followed by one blank, then a
// line end; numbers below ntexts through the table. The write position stays in a local between numbers, since a byte store could
// otherwise alias `used` and force it through memory for every digit.
void put_line(out_writer& w, int count, const int* values);
// The number texts of a writer, shared read-only by the threads that format bicliques for it.
struct text_table {
  const uint64_t* text;
  const unsigned char* text_len;
  int ntexts;
};
text_table writer_texts(const out_writer& w);
// Writes the bytes of put_line (count, the values, the line end) at out, which has room for
// (count + 1) * max_int_text + 1 bytes; returns the end.
char* line_text(const text_table& t, char* out, int count, const int* values);
// Appends len bytes made by line_text, flushing exactly where put_line, writing the same lines,
// would have flushed: before the first byte of a number once the buffer holds more than its
// room for a number. So a failed write prints its message at the same point of the run.
void put_text(out_writer& w, const char* bytes, size_t len);
// Writes out the buffered bytes, closes the descriptor and releases the texts; false (message
// printed) when any write or the close failed.
bool writer_close(out_writer& w);
