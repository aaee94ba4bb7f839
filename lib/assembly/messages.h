// The driver's console texts: every message, the usage lines, the echo and the count line.
// All of them go to standard output; their bytes are part of the driver's interface, so they
// live here and nowhere else.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the messages of one thread go instead of standard output: a worker of the assembly
// collects them here, and the ordered writer prints them in the order of the one-thread run.
// `lost` turns true when the room could not grow; the text is then incomplete.
struct msg_sink {
  char* text;
  size_t len, cap;
  bool lost;
};
// Sends the calling thread's messages to sink, or back to standard output with nullptr.
void msg_capture(msg_sink* sink);
// While the calling thread captures: once its sink holds more than limit bytes, full(ctx) is
// called, once (limit 0 and full nullptr: no bound). The messages of a driver that works beside
// its miner wait in such a sink; the action waits for the miner's end and lets them out.
void msg_capture_limit(size_t limit, void (*full)(void* ctx), void* ctx);
// Message text already made (a worker's, a held one): to the calling thread's sink when it
// captures, else to standard output.
void msg_raw(const char* text, size_t len);
// The calling thread's messages about the file it opens as path show the name shown instead
// (both nullptr: none); both strings must outlive the alias.
void msg_alias(const char* path, const char* shown);
// Sets what runs right before a message goes to standard output (none by default): the status
// line clears itself there. msg_before_print runs it.
void msg_set_before_print(void (*before)());
void msg_before_print();

// Usage lines, printed when the driver is not given exactly five words; prog is argument 0.
void msg_usage(const char* prog);
// The threshold message, printed for either minimum below 1 (it names the support in both cases).
void msg_threshold();
// The echo of the miner's command line, one blank between words and a newline at the end.
// The words are printed whole, whatever their length.
void msg_command_line(const char* miner_name, const char* data_filename, int data_type,
                      int nmin_sup, int nmin_size, const char* solution_filename);
// ORX_THREADS is set to something that is not a positive number.
void msg_bad_threads();
// The count line that ends a normal run.
void msg_count(int64_t nbicliques);

// Failures of the data file, the solution file and the output file.
void msg_cannot_read(const char* path);
void msg_cannot_write(const char* path);
void msg_write_failed(const char* path);
void msg_out_of_range(const char* path);
void msg_data_changed(const char* path);
void msg_out_of_memory();

// Guards around the solution file and the miner.
void msg_data_is_solution(const char* solution_filename);
void msg_output_is_solution(const char* solution_filename);
void msg_output_is_data(const char* data_filename);
void msg_cannot_remove(const char* solution_filename);
void msg_miner_signal(const char* miner_name, int signal_number);
// The miner ended without reporting its successful end after it had opened the solution file.
void msg_miner_failed(const char* miner_name);

// Option words in front of the five words, and the temporary files of the transposed side.
void msg_unknown_option(const char* word);
void msg_bad_transpose(const char* word);
// word gives an option that an earlier word gave another value.
void msg_option_conflict(const char* word, const char* earlier);
void msg_cannot_create_temp(const char* dir);

// Edge lists and names: --input and --sep, and the lines that cannot be read.
void msg_bad_input(const char* word);
void msg_bad_sep(const char* word);
void msg_sep_needs_names();
void msg_input_needs_type0(const char* word);
void msg_not_an_edge(long long line, const char* path);
void msg_not_text(long long line, const char* path);

// Per-solution reports of the assembly.
void msg_inconsistent_support(int computed, int stated);
void msg_self_loop();
void msg_item_out_of_range(int item);
void msg_item_no_list(int item);
void msg_too_many_items(int max_items);
