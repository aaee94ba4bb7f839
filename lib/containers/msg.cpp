// The miner's failure messages. Status 1 for every failure.
// While several search threads run, the first thread to fail prints its message and ends the
// process at once; any other thread that fails meanwhile blocks before printing, so the output
// holds exactly one message, as the one-thread run's does.
// Under a library call the same text is thrown instead (see msg.h); the threads' first failure
// is chosen by the thread machinery then.
#include "containers/msg.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

static std::atomic<bool> msg_threaded{false};
static std::atomic<bool> msg_throwing{false};
static std::mutex msg_mutex;

void MSG_set_threaded(bool threaded) { msg_threaded.store(threaded); }
void MSG_set_throwing(bool throwing) { msg_throwing.store(throwing); }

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

// Prints the message of format (the programs) or throws its text without the trailing newline
// (a library call).
[[noreturn]] static void msg_report(bool memory, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

static void msg_report(bool memory, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (msg_throwing.load()) {
    va_list count_args;
    va_copy(count_args, args);
    const int len = vsnprintf(nullptr, 0, format, count_args);
    va_end(count_args);
    MSG_FAILURE failure{std::string(len > 0 ? static_cast<size_t>(len) : 0, '\0'), memory};
    if (len > 0) vsnprintf(&failure.text[0], static_cast<size_t>(len) + 1, format, args);
    va_end(args);
    if (!failure.text.empty() && failure.text.back() == '\n') failure.text.pop_back();
    throw failure;
  }
  msg_begin();
  vprintf(format, args);
  va_end(args);
  msg_end();
}

void MSG_memory_error(const char* routine, const char* what) {
  msg_report(true, "%s:memory error %s", routine, what);
}

void MSG_ary_memory_error() { msg_report(true, "memory error, %s\n", "ARY_exp: A->h"); }

void MSG_file_open_error(const char* routine, const char* path) {
  msg_report(false, "%s:file open error %s\n", routine, path);
}

void MSG_number_out_of_range(const char* routine, const char* path) {
  msg_report(false, "%s:number out of range %s\n", routine, path);
}

void MSG_file_changed(const char* routine, const char* path) {
  msg_report(false, "%s:data file changed while loading %s\n", routine, path);
}

void MSG_file_write_error(const char* routine, const char* path) {
  msg_report(false, "%s:file write error %s\n", routine, path);
}

void MSG_same_file(const char* routine, const char* path) {
  msg_report(false, "%s:solution file is the data file %s\n", routine, path);
}

void MSG_bad_line(const char* routine, long long line, const char* what, const char* path) {
  msg_report(false, "%s:line %lld is not %s %s\n", routine, line, what, path);
}

void MSG_bad_option(const char* routine, const char* text, const char* word) {
  msg_report(false, "%s:%s %s\n", routine, text, word);
}

void MSG_option_conflict(const char* routine, const char* word, const char* earlier) {
  msg_report(false, "%s:%s conflicts with %s\n", routine, word, earlier);
}

void MSG_fail(const char* text) { msg_report(false, "%s", text); }

void MSG_fail_memory(const char* text) { msg_report(true, "%s", text); }
