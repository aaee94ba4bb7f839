// The driver's console texts, in one place so that their exact bytes are easy to check.
#include "assembly/messages.h"

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assembly/tempfile.h"

static thread_local msg_sink* capture = nullptr;
// The calling thread's bound on its sink (0: none) and what to call once the sink passes it.
static thread_local size_t capture_limit = 0;
static thread_local void (*capture_full)(void*) = nullptr;
static thread_local void* capture_full_ctx = nullptr;
// A name this thread opens a file under and the name its messages show for it instead.
static thread_local const char* alias_path = nullptr;
static thread_local const char* alias_shown = nullptr;

void msg_capture(msg_sink* sink) { capture = sink; }

void msg_capture_limit(size_t limit, void (*full)(void* ctx), void* ctx) {
  capture_limit = limit;
  capture_full = full;
  capture_full_ctx = ctx;
}

void msg_alias(const char* path, const char* shown) {
  alias_path = path;
  alias_shown = shown;
}

// The name a message shows for path: the alias, or the temporary file's own name.
static const char* shown_name(const char* path) {
  if (alias_path && strcmp(path, alias_path) == 0) return alias_shown;
  return temp_file_shown_name(path);
}

// Calls the bound's action once the calling thread's sink has passed it; the action is called
// once and may capture again, set a new bound or end the capture.
static void check_capture_limit() {
  if (!capture_full || !capture || capture->len <= capture_limit) return;
  void (*full)(void*) = capture_full;
  capture_full = nullptr;
  full(capture_full_ctx);
}

static std::atomic<void (*)()> before_print{nullptr};

void msg_set_before_print(void (*before)()) { before_print.store(before); }

void msg_before_print() {
  if (void (*before)() = before_print.load(std::memory_order_relaxed)) before();
}

// Grows sink to hold need more bytes and the terminating zero of vsnprintf; false (sink lost)
// when it cannot. Plain realloc: the out-of-memory message itself comes through here.
static bool make_room(msg_sink* sink, size_t need) {
  if (sink->cap - sink->len > need) return true;
  size_t cap = sink->cap * 2 > sink->len + need + 1 ? sink->cap * 2 : sink->len + need + 256;
  char* grown = static_cast<char*>(realloc(sink->text, cap));
  if (!grown) {
    sink->lost = true;
    return false;
  }
  sink->text = grown;
  sink->cap = cap;
  return true;
}

// printf to standard output, or appended to the calling thread's sink.
__attribute__((format(printf, 1, 2))) static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  msg_sink* sink = capture;
  if (!sink) {
    msg_before_print();
    vprintf(format, args);
    va_end(args);
    return;
  }
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n >= 0 && make_room(sink, static_cast<size_t>(n))) {
    vsnprintf(sink->text + sink->len, sink->cap - sink->len, format, again);
    sink->len += static_cast<size_t>(n);
  }
  va_end(again);
  check_capture_limit();
}

void msg_raw(const char* text, size_t len) {
  msg_sink* sink = capture;
  if (!sink) {
    msg_before_print();
    // An empty text may have no storage at all.
    if (len > 0) fwrite(text, 1, len, stdout);
    return;
  }
  if (len > 0 && make_room(sink, len)) {
    memcpy(sink->text + sink->len, text, len);
    sink->len += len;
  }
  check_capture_limit();
}

void msg_usage(const char* prog) {
  say("Usage\n");
  say("\t%s  data_filename data_type nmin_sup  nmin_size output_filename\n", prog);
}

void msg_threshold() { say("Please specify a native number for the minimum support threshold\n"); }

void msg_command_line(const char* miner_name, const char* data_filename, int data_type,
                      int nmin_sup, int nmin_size, const char* solution_filename) {
  say("%s %s %d %d %d %s\n", miner_name, data_filename, data_type, nmin_sup, nmin_size,
         solution_filename);
}

void msg_bad_threads() { say("Error: ORX_THREADS must be a positive number\n"); }

void msg_count(int64_t nbicliques) { say("#Maximal bicliques: %" PRId64 "\n", nbicliques); }

// A temporary file whose name was dropped is opened through /dev/fd; its messages show the name.
void msg_cannot_read(const char* path) {
  say("Error: cannot open file %s for read\n", shown_name(path));
}

void msg_cannot_write(const char* path) {
  say("Error: cannot open file %s for write\n", shown_name(path));
}

void msg_write_failed(const char* path) {
  say("Error: cannot write file %s\n", shown_name(path));
}

void msg_out_of_range(const char* path) {
  say("Error: number out of range in file %s\n", shown_name(path));
}

void msg_data_changed(const char* path) {
  say("Error: data file %s changed while it was read\n", shown_name(path));
}

void msg_out_of_memory() { say("Error: out of memory\n"); }

void msg_data_is_solution(const char* solution_filename) {
  say("Error: data file is the solution file %s\n", solution_filename);
}

void msg_output_is_solution(const char* solution_filename) {
  say("Error: output file is the solution file %s\n", solution_filename);
}

void msg_output_is_data(const char* data_filename) {
  say("Error: output file is the data file %s\n", data_filename);
}

void msg_cannot_remove(const char* solution_filename) {
  say("Error: cannot remove file %s\n", solution_filename);
}

void msg_miner_signal(const char* miner_name, int signal_number) {
  say("Error: %s ended by signal %d\n", miner_name, signal_number);
}

void msg_miner_failed(const char* miner_name) { say("Error: %s failed\n", miner_name); }

void msg_unknown_option(const char* word) { printf("Error: unknown option %s\n", word); }

void msg_bad_transpose(const char* word) {
  printf("Error: %s: --transpose takes no, yes or auto\n", word);
}

void msg_option_conflict(const char* word, const char* earlier) {
  say("Error: %s conflicts with %s\n", word, earlier);
}

void msg_cannot_create_temp(const char* dir) {
  printf("Error: cannot create a temporary file in %s\n", dir);
}

void msg_inconsistent_support(int computed, int stated) {
  say("Error: inconsistent support: %d %d\n", computed, stated);
}

void msg_self_loop() { say("Error: self-loop?\n"); }

void msg_item_out_of_range(int item) { say("Error: item %d out of range\n", item); }

void msg_item_no_list(int item) { say("Error: item %d has no list\n", item); }

void msg_too_many_items(int max_items) {
  say("Error: solution has more than %d items\n", max_items);
}

void msg_bad_input(const char* word) { say("Error: %s: --input takes rows, edges or names\n", word); }

void msg_bad_sep(const char* word) {
  say("Error: %s: --sep takes blank, tab, comma or one character\n", word);
}

void msg_sep_needs_names() { say("Error: --sep needs --input=names\n"); }

void msg_input_needs_type0(const char* word) { say("Error: %s needs data type 0\n", word); }

void msg_not_an_edge(long long line, const char* path) {
  say("Error: line %lld of %s is not an edge\n", line, path);
}

void msg_not_text(long long line, const char* path) {
  say("Error: line %lld of %s is not text\n", line, path);
}
