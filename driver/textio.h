// Number I/O of the assembly without a formatted-I/O call per number: a scanner of
// whitespace-separated ints (read the way "%d" reads them) and a buffered writer of "%d " bytes.
#pragma once
#include <cstddef>
#include <cstdio>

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

// Buffered writer on a file descriptor. A failed write prints one message naming the file;
// later output is dropped and the failure is reported again by writer_close.
struct out_writer {
  int fd;
  const char* path;  // for messages; owned by the caller
  bool failed;
  size_t used;       // bytes of buf not yet written
  char buf[1 << 16];
};

void writer_init(out_writer& w, int fd, const char* path);
// Appends v in decimal followed by one blank: the bytes of "%d ".
void put_int(out_writer& w, int v);
// Appends a line end.
void put_newline(out_writer& w);
// Writes out the buffered bytes and closes the descriptor; false (message printed) when any
// write or the close failed.
bool writer_close(out_writer& w);
