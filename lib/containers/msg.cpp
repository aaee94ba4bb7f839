// The miner's failure messages. Status 1 for every failure.
// While several search threads run, the first thread to fail prints its message and ends the
// process at once; any other thread that fails meanwhile blocks before printing, so the output
// holds exactly one message, as the one-thread run's does.
#include "containers/msg.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

static std::atomic<bool> msg_threaded{false};
static std::mutex msg_mutex;

void MSG_set_threaded(bool threaded) { msg_threaded.store(threaded); }

// Set before any search thread starts, read by the failing thread.
static void (*msg_before)() = nullptr;

void MSG_set_before_message(void (*before)()) { msg_before = before; }

// Taken before a message is printed; released only by the end of the process.
static void msg_begin() {
  if (msg_threaded.load()) msg_mutex.lock();
  if (msg_before) msg_before();
}

// Ends the process with status 1. With threads running, exit's clean-up would race with them:
// standard output is flushed by hand (the solution file is unbuffered) and the process ends.
[[noreturn]] static void msg_end() {
  if (msg_threaded.load()) {
    fflush(stdout);
    _exit(1);
  }
  exit(1);
}

void MSG_memory_error(const char* routine, const char* what) {
  msg_begin();
  printf("%s:memory error %s", routine, what);
  msg_end();
}

void MSG_ary_memory_error() {
  msg_begin();
  printf("memory error, %s\n", "ARY_exp: A->h");
  msg_end();
}

void MSG_file_open_error(const char* routine, const char* path) {
  msg_begin();
  printf("%s:file open error %s\n", routine, path);
  msg_end();
}

void MSG_number_out_of_range(const char* routine, const char* path) {
  msg_begin();
  printf("%s:number out of range %s\n", routine, path);
  msg_end();
}

void MSG_file_changed(const char* routine, const char* path) {
  msg_begin();
  printf("%s:data file changed while loading %s\n", routine, path);
  msg_end();
}

void MSG_file_write_error(const char* routine, const char* path) {
  msg_begin();
  printf("%s:file write error %s\n", routine, path);
  msg_end();
}

void MSG_same_file(const char* routine, const char* path) {
  msg_begin();
  printf("%s:solution file is the data file %s\n", routine, path);
  msg_end();
}

void MSG_bad_line(const char* routine, long long line, const char* what, const char* path) {
  msg_begin();
  printf("%s:line %lld is not %s %s\n", routine, line, what, path);
  msg_end();
}

void MSG_bad_option(const char* routine, const char* text, const char* word) {
  msg_begin();
  printf("%s:%s %s\n", routine, text, word);
  msg_end();
}

void MSG_option_conflict(const char* routine, const char* word, const char* earlier) {
  msg_begin();
  printf("%s:%s conflicts with %s\n", routine, word, earlier);
  msg_end();
}

void MSG_fail(const char* text) {
  msg_begin();
  fputs(text, stdout);
  msg_end();
}
