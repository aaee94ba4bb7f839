// Block scanner of the data file: digits form numbers, every other byte separates, '\n' ends a
// line. The scan of a buffer is kept apart from the file so that it can be tested and fuzzed on
// bytes in memory; both loading passes feed it 50000-byte blocks read with fread.
// Invariant: a number being built survives a block boundary (value and "has digits" carry over);
// a value above 2147483647 is held clamped at 2147483648, so it never overflows and is seen as
// out of range by whoever receives it.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdio>

#include "containers/msg.h"

// Bytes per block of both passes.
constexpr size_t TRSACT_BLOCK = 50000;
// The value a digit run above the int range is reported with.
constexpr long long TRSACT_TOO_LARGE = INT_MAX + 1LL;

// State of a scan between two blocks.
struct TRSACT_SCAN {
  long long value;  // the number being built, at most TRSACT_TOO_LARGE
  int digits;       // nonzero while at least one digit has been read since the last separator
};

// Scans len bytes, continuing the number left in *s. For every number that a separator ends,
// calls sink.number(v) with v in 0 .. TRSACT_TOO_LARGE; then, for a '\n', sink.newline().
// Digits at the end of the bytes stay in *s for the next block.
template <class SINK>
inline void TRSACT_scan_block(TRSACT_SCAN* s, const char* bytes, size_t len, SINK& sink) {
  long long value = s->value;
  int digits = s->digits;
  for (size_t i = 0; i < len; i++) {
    unsigned d = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) - '0';
    if (d <= 9) {
      // Clamping after each digit keeps value below 10 * 2^31 + 9, far inside 64 bits.
      value = value * 10 + d;
      if (value > INT_MAX) value = TRSACT_TOO_LARGE;
      digits = 1;
      continue;
    }
    if (digits) {
      sink.number(value);
      value = 0;
      digits = 0;
    }
    if (bytes[i] == '\n') sink.newline();
  }
  s->value = value;
  s->digits = digits;
}

// Reads fp to its end in blocks of TRSACT_BLOCK bytes into buf and scans them. A read error
// (a directory, an I/O failure) counts as a failed open: "%s:file open error %s\n" with label
// and path, status 1. Digits after the last separator are discarded.
template <class SINK>
inline void TRSACT_scan_file(FILE* fp, char* buf, const char* label, const char* path,
                             SINK& sink) {
  TRSACT_SCAN s = {0, 0};
  for (;;) {
    size_t got = fread(buf, 1, TRSACT_BLOCK, fp);
    if (ferror(fp)) MSG_file_open_error(label, path);
    TRSACT_scan_block(&s, buf, got, sink);
    if (got < TRSACT_BLOCK) return;  // a short block is the last one
  }
}
