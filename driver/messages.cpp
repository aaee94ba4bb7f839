// The driver's console texts, in one place so that their exact bytes are easy to check.
#include "messages.h"

#include <cinttypes>
#include <cstdio>

// Like the other texts here, this goes to standard output, so errors share one stream with the
// count line.
void msg_usage(const char* prog) {
  printf("Usage\n");
  // The double blanks after the program name and after nmin_sup belong to the exact bytes.
  printf("\t%s  data_filename data_type nmin_sup  nmin_size output_filename\n", prog);
}

void msg_threshold() { printf("Please specify a native number for the minimum support threshold\n"); }

void msg_command_line(const char* miner_name, const char* data_filename, int data_type,
                      int nmin_sup, int nmin_size, const char* solution_filename) {
  printf("%s %s %d %d %d %s\n", miner_name, data_filename, data_type, nmin_sup, nmin_size,
         solution_filename);
}

// int64_t is long on some platforms and long long on others; PRId64 picks the matching conversion,
// which a fixed %ld would not.
void msg_count(int64_t nbicliques) { printf("#Maximal bicliques: %" PRId64 "\n", nbicliques); }

void msg_cannot_read(const char* path) { printf("Error: cannot open file %s for read\n", path); }

void msg_cannot_write(const char* path) { printf("Error: cannot open file %s for write\n", path); }

// For a file that did open but whose write or close failed. writer_flush sets its failed flag
// along with this message and writer_close checks it, so one writer prints it at most once.
void msg_write_failed(const char* path) { printf("Error: cannot write file %s\n", path); }

void msg_out_of_range(const char* path) { printf("Error: number out of range in file %s\n", path); }

void msg_data_changed(const char* path) {
  printf("Error: data file %s changed while it was read\n", path);
}

void msg_out_of_memory() { printf("Error: out of memory\n"); }

void msg_data_is_solution(const char* solution_filename) {
  printf("Error: data file is the solution file %s\n", solution_filename);
}

void msg_output_is_solution(const char* solution_filename) {
  printf("Error: output file is the solution file %s\n", solution_filename);
}

void msg_output_is_data(const char* data_filename) {
  printf("Error: output file is the data file %s\n", data_filename);
}

void msg_cannot_remove(const char* solution_filename) {
  printf("Error: cannot remove file %s\n", solution_filename);
}

void msg_miner_signal(const char* miner_name, int signal_number) {
  printf("Error: %s ended by signal %d\n", miner_name, signal_number);
}

void msg_unknown_option(const char* word) { printf("Error: unknown option %s\n", word); }

void msg_bad_transpose(const char* word) {
  printf("Error: %s: --transpose takes no, yes or auto\n", word);
}

// Takes the directory, not the path template. create_temp_file also prints it when no slot is free
// or the directory name is too long, cases that set no errno, so the text gives no system reason.
void msg_cannot_create_temp(const char* dir) {
  printf("Error: cannot create a temporary file in %s\n", dir);
}

// The partner set's size comes first, the solution file's support second: 3 rows found against a
// stated 4 prints "3 4".
void msg_inconsistent_support(int computed, int stated) {
  printf("Error: inconsistent support: %d %d\n", computed, stated);
}

void msg_self_loop() { printf("Error: self-loop?\n"); }

void msg_item_out_of_range(int item) { printf("Error: item %d out of range\n", item); }

void msg_item_no_list(int item) { printf("Error: item %d has no list\n", item); }

void msg_too_many_items(int max_items) {
  printf("Error: solution has more than %d items\n", max_items);
}
