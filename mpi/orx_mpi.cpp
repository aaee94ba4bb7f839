// ORXnew-mpi: the miner's search shared by the ranks of an MPI job, each rank with its threads;
// the solution file and the total line are ORXnew's, byte for byte.
//
// Work (the MPI layer of mpi_units.h). The first level's candidates are cut into units, ranges
// lo <= f < hi in serial order.
// Rank 0 hands them out one at a time, in serial order, to whichever rank asks (its own threads
// included), so a rank that drew cheap units simply asks more often. Each rank's threads run its
// units through PAR_run_units, which writes their bytes in serial order to a scratch file of the
// rank in TMPDIR; the file position after each unit marks where the unit ends.
//
// Output. A rank's request for a unit carries the sizes of its units finished since; rank 0
// knows a unit's offset in the solution file (the sum of the sizes of the units before it) once
// every earlier unit's size is known, and sends it back with the next answer to the unit's
// rank, which copies the unit from its scratch file to that offset with MPI-IO while its threads
// search on. At a rank's end its last sizes go to rank 0, whose answer, once every rank has ended,
// holds the offsets of that rank's remaining units. The ranks write into a file named after the
// solution file with ".part" added, in the same directory; rank 0 renames it to the solution
// file's name once every rank has closed it, so a job that fails at any point leaves nothing
// under that name. A solution file that exists and is not a regular file (a device) is written
// in place instead. A job of one rank writes the file directly: its units come in serial order.
//
// Command line: ORXnew's, option words included, read by the miner's own parser.
// Exit status: 0 on success. Any failure ends the job with a non-zero status: before the work a
// refused command line, number or file ends every rank the same way (rank 0 alone prints the
// message, which is ORXnew's); during the work a failing rank ends the whole job.
#include <mpi.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/std_fds.h"
#include "containers/msg.h"
#include "ORXnew/help.h"
#include "readers/input.h"
#include "mpi_units.h"
#include "miner/orx.h"
#include "output/output.h"
#include "threads/parallel.h"
#include "miner/state.h"

namespace {

int rank = 0;
int ranks = 1;
// Before the work every rank fails the same way and leaves through MPI_Finalize; once it has
// started, a failing rank takes the whole job down.
bool working = false;
const char* final_path = nullptr;

void exit_hook() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized) return;
  fflush(stdout);
  if (working) MPI_Abort(MPI_COMM_WORLD, 1);
  if (ORX_ended_empty && rank == 0 && final_path) {
    // ORXnew leaves an empty solution file for a data file without transactions, or fails as
    // its opening does; exit itself must not be called again here.
    FILE* f = fopen(final_path, "w");
    if (!f) {
      printf("fprint_int_init:file open error %s\n", final_path);
      fflush(stdout);
      MPI_Finalize();
      _exit(1);
    }
    fclose(f);
  }
  MPI_Finalize();
}

const char* write_label = "ORX_output_itemset";

void report_write_error() { printf("%s:file write error %s\n", write_label, final_path); }

[[noreturn]] void fail_write(const char* label) {
  write_label = label;
  report_write_error();
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);
}

// Reads the command line as ORXnew does: the option words (the miner's parser, which ends the
// process on a refused one), the count of the usual words, ORX_THREADS and the same-file check.
// Returns the usual words as word[1] onwards; final_path is the solution file's name, if any.
char** read_command(int argc, char** argv) {
  const int first = INPUT_parse_options(argc, argv);
  const int words = argc - first;
  if (words != 4 && words != 5) MSG_fail(INPUT_usage);
  PAR_init_threads();
  char** word = argv + first - 1;
  if (words == 5) {
    final_path = word[5];
    ORX_check_same_file(word[1], final_path);
  }
  return word;
}

MU_target target;
// The name one rank gives the miner for the target. The miner's write-error messages name its
// file by the very string it opened, which is cut back to the solution file's name once the
// file is open, so that they read as ORXnew's do.
std::vector<char> miner_path;

// Opens the solution file's target (see mpi_units.h), with ORXnew's message when it cannot. One
// rank lets the miner write it; more ranks write their units to scratch files of their own
// first, unlinked at once so that nothing stays behind, and copy them into the target.
void open_output() {
  if (!MU_plan_output(final_path, target) || !MU_start_output(target, ranks > 1)) {
    MSG_file_open_error("fprint_int_init", final_path);
  }
  ORX_flags |= 1;
  if (ranks == 1) {
    miner_path.assign(target.path.c_str(), target.path.c_str() + target.path.size() + 1);
    fprint_int_init(miner_path.data());
    miner_path[strlen(final_path)] = '\0';
    return;
  }
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  std::string scratch = std::string(dir) + "/orxmpi.XXXXXX";
  const int fd = mkstemp(&scratch[0]);
  if (fd < 0) MSG_file_open_error("fprint_int_init", scratch.c_str());
  close(fd);
  fprint_int_init(scratch.c_str());
  unlink(scratch.c_str());
}

// A unit's bytes are complete in the scratch file: they end at the file position.
void unit_done(void*) {
  long long end = 0;
  if (ORX_flags & 1) end = static_cast<long long>(ftello(fprint_fp));
  long long begin;
  const int unit = MU_finished(end, &begin);
  MU_ready(unit, {MU_piece{begin, end - begin}});
}

}  // namespace

int main(int argc, char** argv) {
  // Before MPI opens its files and sockets, so that none of them takes a closed standard
  // descriptor and receives what the program prints.
  if (!common_open_std_fds()) exit(1);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &MU_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &MU_ranks);
  rank = MU_rank;
  ranks = MU_ranks;
  atexit(exit_hook);
  // Every rank checks the command line and reads the data; only rank 0 speaks.
  int saved_stdout = -1;
  if (rank != 0) {
    fflush(stdout);
    saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      close(null_fd);
    }
  }
  int help_status = HELP_reply(argc, argv);
  if (help_status >= 0) exit(help_status);
  if (provided < MPI_THREAD_SERIALIZED) {
    printf("ORX_init:MPI gives no thread support\n");
    exit(1);
  }
  char** word = read_command(argc, argv);
  // Four words: the miner loads the data without opening a solution file, which is the target's.
  ORX_init(5, word);
  if (final_path) open_output();
  if (rank != 0 && saved_stdout >= 0) {
    // A rank that fails during the work says why.
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
  }
  working = true;

  const int n = ORX_nitems;
  MU_make_units(n > 0 ? n : 0);
  if (ORX_flags & 1) MU_set_source(fileno(fprint_fp));
  MU_set_write_error(report_write_error);
  MU_begin();
  if (n > 0) {
    PAR_UNITS source = {MU_next_range, unit_done, nullptr};
    PAR_run_units(&source);
  } else {
    for (int s = 0; s <= n; s++) ORX_sc[s] = 0;
    ORX_maxsize = 0;
  }
  MU_finish();
  std::vector<long long> sc(static_cast<size_t>(n) + 1, 0);
  MPI_Reduce(ORX_sc, sc.data(), n + 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  int maxsize = 0;
  MPI_Reduce(&ORX_maxsize, &maxsize, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  long long total = 0;
  for (int k = 1; k <= maxsize && k <= n; k++) total += sc[static_cast<size_t>(k)];
  // Closes this rank's scratch file (on one rank: the .part file itself, checked as ORXnew's).
  ORX_end();
  if (rank == 0) {
    if (final_path && !MU_publish(target)) fail_write("fprint_int_close");
    // Every solution has at least one item, so sizes 1 .. the largest count them all.
    printf("%lld\n", total);
    fflush(stdout);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  working = false;
  MPI_Finalize();
  return 0;
}
