// The miner's failure messages. Status 1 for every failure.
#include "containers/msg.h"

#include <cstdio>
#include <cstdlib>

// The text goes to stdout with no newline after it, and exit flushes it, so no explicit flush is
// needed.
void MSG_memory_error(const char* routine, const char* what) {
  printf("%s:memory error %s", routine, what);
  exit(1);
}

// Takes no arguments: the line is always "memory error, ARY_exp: A->h", with no routine prefix.
void MSG_ary_memory_error() {
  printf("memory error, %s\n", "ARY_exp: A->h");
  exit(1);
}

void MSG_file_open_error(const char* routine, const char* path) {
  printf("%s:file open error %s\n", routine, path);
  exit(1);
}

void MSG_number_out_of_range(const char* routine, const char* path) {
  printf("%s:number out of range %s\n", routine, path);
  exit(1);
}

void MSG_file_changed(const char* routine, const char* path) {
  printf("%s:data file changed while loading %s\n", routine, path);
  exit(1);
}

void MSG_file_write_error(const char* routine, const char* path) {
  printf("%s:file write error %s\n", routine, path);
  exit(1);
}

void MSG_same_file(const char* routine, const char* path) {
  printf("%s:solution file is the data file %s\n", routine, path);
  exit(1);
}

// The text is written as it stands, so a percent sign in it is not read as a format, and the
// caller supplies any newline.
void MSG_fail(const char* text) {
  fputs(text, stdout);
  exit(1);
}
