// ORXnew-mpi: the miner's search shared by the ranks of an MPI job, each rank with its threads;
// the solution file and the total line are ORXnew's, byte for byte.
//
// Work. The first level's candidates are cut into units, ranges lo <= f < hi in serial order.
// Rank 0 hands them out one at a time to whichever rank asks (its own threads included), so a
// rank that drew cheap units simply asks more often. A rank runs each unit on its threads
// (PAR_run_units) and writes the unit's bytes, in serial order, to a scratch file of its own in
// TMPDIR; the file position after each unit marks where the unit ends. Units reach a rank in
// increasing order, so its scratch file holds its units one after another.
//
// Output. When no unit is left, the ranks sum the byte counts of all units (each rank fills in
// its own), so every rank knows every unit's offset in the solution file: the sum of the sizes of
// the units before it. Each rank then copies its units from its scratch file to their offsets
// with MPI-IO, all ranks at once, into a file named after the solution file with ".part" added,
// in the same directory. Rank 0 renames it to the solution file's name once every rank has
// closed it, so a job that fails at any point leaves nothing under that name.
//
// Exit status: 0 on success. Any failure ends the job with a non-zero status: before the work a
// refused command line, number or file ends every rank the same way (rank 0 alone prints the
// message, which is ORXnew's); during the work a failing rank ends the whole job.
#include <mpi.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "help.h"
#include "orx.h"
#include "output/output.h"
#include "parallel/parallel.h"
#include "state.h"

namespace {

constexpr int TAG_ASK = 1;
constexpr int TAG_UNIT = 2;

int rank = 0;
int ranks = 1;
// Before the work every rank fails the same way and leaves through MPI_Finalize; once it has
// started, a failing rank takes the whole job down.
bool working = false;
const char* final_path = nullptr;

// The units in serial order; rank 0 hands them out from next_unit on.
std::vector<int> unit_lo, unit_hi;
std::mutex unit_mutex;
size_t next_unit = 0;

// This rank's units in the order it ran them, and where each ends in its scratch file.
std::vector<int> my_units;
std::vector<long long> my_ends;

void exit_hook() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized) return;
  fflush(stdout);
  if (working) MPI_Abort(MPI_COMM_WORLD, 1);
  if (ORX_ended_empty && rank == 0 && final_path) {
    // ORXnew leaves an empty solution file for a data file without transactions.
    FILE* f = fopen(final_path, "w");
    if (f) fclose(f);
  }
  MPI_Finalize();
}

// Rank 0's hand-out: the next unit, or none (-1).
int take_unit() {
  std::lock_guard<std::mutex> lock(unit_mutex);
  if (next_unit >= unit_lo.size()) return -1;
  return static_cast<int>(next_unit++);
}

// Rank 0's coordinator: answers every other rank's requests until each has been told that no
// unit is left. It sleeps briefly between polls, so it takes no core from the search threads.
void coordinate() {
  int finished = 0;
  while (finished < ranks - 1) {
    int flag = 0;
    MPI_Status st;
    MPI_Iprobe(MPI_ANY_SOURCE, TAG_ASK, MPI_COMM_WORLD, &flag, &st);
    if (!flag) {
      timespec pause = {0, 200000};
      nanosleep(&pause, nullptr);
      continue;
    }
    int dummy = 0;
    MPI_Recv(&dummy, 1, MPI_INT, st.MPI_SOURCE, TAG_ASK, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int reply[3] = {take_unit(), 0, 0};
    if (reply[0] >= 0) {
      reply[1] = unit_lo[static_cast<size_t>(reply[0])];
      reply[2] = unit_hi[static_cast<size_t>(reply[0])];
    } else {
      finished++;
    }
    MPI_Send(reply, 3, MPI_INT, st.MPI_SOURCE, TAG_UNIT, MPI_COMM_WORLD);
  }
}

bool unit_next(void*, int* lo, int* hi) {
  int unit;
  if (rank == 0) {
    unit = take_unit();
    if (unit >= 0) {
      *lo = unit_lo[static_cast<size_t>(unit)];
      *hi = unit_hi[static_cast<size_t>(unit)];
    }
  } else {
    int ask = 0, reply[3];
    MPI_Send(&ask, 1, MPI_INT, 0, TAG_ASK, MPI_COMM_WORLD);
    MPI_Recv(reply, 3, MPI_INT, 0, TAG_UNIT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    unit = reply[0];
    *lo = reply[1];
    *hi = reply[2];
  }
  if (unit < 0) return false;
  my_units.push_back(unit);
  return true;
}

void unit_done(void*) {
  long long end = 0;
  if (ORX_flags & 1) end = static_cast<long long>(ftello(fprint_fp));
  my_ends.push_back(end);
}

// Cuts the first level's n candidates into units: many more than ranks, so that ranks that
// draw cheap ones keep asking while one runs a costly one, and few enough that a request per
// unit costs nothing next to the unit's search.
void make_units(int n) {
  long long want = 64LL * ranks;
  if (want > n) want = n;
  for (long long u = 0; u < want; u++) {
    unit_lo.push_back(static_cast<int>(u * n / want));
    unit_hi.push_back(static_cast<int>((u + 1) * n / want));
  }
}

[[noreturn]] void fail_write(const char* label) {
  printf("%s:file write error %s\n", label, final_path);
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);
}

// Copies this rank's units from its scratch file to their offsets in the shared file.
void write_units(MPI_File fh, const std::vector<long long>& offset) {
  std::vector<char> buf(size_t{8} << 20);
  const int fd = fileno(fprint_fp);
  long long begin = 0;
  for (size_t i = 0; i < my_units.size(); i++) {
    const long long end = my_ends[i];
    long long at = offset[static_cast<size_t>(my_units[i])];
    for (long long pos = begin; pos < end;) {
      const size_t len = static_cast<size_t>(std::min<long long>(end - pos, static_cast<long long>(buf.size())));
      const ssize_t got = pread(fd, buf.data(), len, static_cast<off_t>(pos));
      if (got <= 0) fail_write("ORX_output_itemset");
      MPI_Status st;
      if (MPI_File_write_at(fh, at, buf.data(), static_cast<int>(got), MPI_BYTE, &st) != MPI_SUCCESS) {
        fail_write("ORX_output_itemset");
      }
      pos += got;
      at += got;
    }
    begin = end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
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
  if (argc != 5 && argc != 6) ORX_init(argc, argv);  // the usage line and status 1
  PAR_init_threads();
  if (argc == 6) {
    final_path = argv[5];
    ORX_check_same_file(argv[1], final_path);
  }
  ORX_init(5, argv);
  std::string part_path;
  MPI_File fh = MPI_FILE_NULL;
  if (final_path) {
    // The ranks' bytes meet in the ".part" file; the solution file's name is free until the end.
    part_path = std::string(final_path) + ".part";
    if (rank == 0) {
      unlink(final_path);
      unlink(part_path.c_str());
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const int rc = MPI_File_open(MPI_COMM_WORLD, part_path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY,
                                 MPI_INFO_NULL, &fh);
    if (rc != MPI_SUCCESS) {
      printf("fprint_int_init:file open error %s\n", final_path);
      exit(1);
    }
    // The scratch file for this rank's units, unlinked at once: nothing stays behind.
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string scratch = std::string(dir) + "/orxmpi.XXXXXX";
    const int fd = mkstemp(&scratch[0]);
    if (fd < 0) {
      printf("fprint_int_init:file open error %s\n", scratch.c_str());
      exit(1);
    }
    close(fd);
    ORX_flags |= 1;
    fprint_int_init(scratch.c_str());
    unlink(scratch.c_str());
  }
  if (rank != 0 && saved_stdout >= 0) {
    // A rank that fails during the work says why.
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
  }
  working = true;

  const int n = ORX_nitems;
  if (n > 0) {
    make_units(n);
    std::thread coordinator;
    if (rank == 0 && ranks > 1) coordinator = std::thread(coordinate);
    PAR_UNITS source = {unit_next, unit_done, nullptr};
    PAR_run_units(&source);
    if (coordinator.joinable()) coordinator.join();
  } else {
    for (int s = 0; s <= n; s++) ORX_sc[s] = 0;
    ORX_maxsize = 0;
  }

  // Every unit's size, then its offset: the sizes of the units before it.
  const size_t units = unit_lo.size();
  std::vector<long long> size(units, 0), all(units, 0), offset(units + 1, 0);
  long long begin = 0;
  for (size_t i = 0; i < my_units.size(); i++) {
    size[static_cast<size_t>(my_units[i])] = my_ends[i] - begin;
    begin = my_ends[i];
  }
  MPI_Allreduce(size.data(), all.data(), static_cast<int>(units), MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  for (size_t u = 0; u < units; u++) offset[u + 1] = offset[u] + all[u];
  if (final_path) {
    write_units(fh, offset);
    if (MPI_File_close(&fh) != MPI_SUCCESS) fail_write("fprint_int_close");
  }

  std::vector<long long> sc(static_cast<size_t>(n) + 1, 0);
  MPI_Reduce(ORX_sc, sc.data(), n + 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  int maxsize = 0;
  MPI_Reduce(&ORX_maxsize, &maxsize, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    if (final_path && rename(part_path.c_str(), final_path) != 0) fail_write("fprint_int_close");
    for (int s = 0; s <= n; s++) ORX_sc[s] = sc[static_cast<size_t>(s)];
    ORX_maxsize = maxsize;
    ORX_report_total();
    fflush(stdout);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  working = false;
  ORX_end();
  MPI_Finalize();
  return 0;
}
