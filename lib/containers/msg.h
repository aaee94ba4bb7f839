// The miner's failure messages, all in one place. In the programs every message goes to
// standard output and ends the process at once with status 1; nothing is released on these paths.
// Under a library call (MSG_set_throwing) nothing is printed and nothing ends: the failure is
// thrown as an MSG_FAILURE instead, and the code it unwinds through gives back what it holds.
#pragma once
#include <string>

// A failure thrown instead of printed: the message without its trailing newline, and whether
// memory ran out (the library hands that on as std::bad_alloc).
struct MSG_FAILURE {
  std::string text;
  bool memory;
};
// Makes every message below throw an MSG_FAILURE (true) or print and end the process (false, the
// programs' way and the default). Process-wide: set by the library around one call.
void MSG_set_throwing(bool throwing);

// "%s:memory error %s" (no newline).
[[noreturn]] void MSG_memory_error(const char* routine, const char* what);
// "memory error, ARY_exp: A->h\n": a growable array could not grow.
[[noreturn]] void MSG_ary_memory_error();
// "%s:file open error %s\n".
[[noreturn]] void MSG_file_open_error(const char* routine, const char* path);
// "%s:number out of range %s\n": a number, count or size of the data file does not fit.
[[noreturn]] void MSG_number_out_of_range(const char* routine, const char* path);
// "%s:data file changed while loading %s\n": the second pass met more than the first counted.
[[noreturn]] void MSG_file_changed(const char* routine, const char* path);
// "%s:file write error %s\n": a write to (or the close of) the solution file failed.
[[noreturn]] void MSG_file_write_error(const char* routine, const char* path);
// "%s:solution file is the data file %s\n": the run would overwrite its own input.
[[noreturn]] void MSG_same_file(const char* routine, const char* path);
// "%s:line %lld is not %s %s\n": a line of an edge list or a names file that cannot be read
// (what is "an edge" or "text").
[[noreturn]] void MSG_bad_line(const char* routine, long long line, const char* what,
                               const char* path);
// "%s:%s %s\n": an option word that is unknown or has a bad value (text says which).
[[noreturn]] void MSG_bad_option(const char* routine, const char* text, const char* word);
// "%s:%s conflicts with %s\n": an option word repeats an earlier one's option with another value.
[[noreturn]] void MSG_option_conflict(const char* routine, const char* word, const char* earlier);
// A fixed text, printed as it stands (no newline added).
[[noreturn]] void MSG_fail(const char* text);
// The same for a text that tells of memory running out.
[[noreturn]] void MSG_fail_memory(const char* text);
// Set while several search threads run: a failure then prints one message and ends the process
// without exit's clean-up, which would race with the other threads.
void MSG_set_threaded(bool threaded);
// Sets what runs right before a failure's message is printed (none by default): the status
// line clears itself there, so the message starts on a clean line.
void MSG_set_before_message(void (*before)());
