// ORXnew-mpi: the miner's search shared by the ranks of an MPI job, each rank with its threads;
// the solution file and the total line are ORXnew's, byte for byte.
//
// Work. The first level's candidates are cut into units, ranges lo <= f < hi in serial order.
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
// under that name. A job of one rank writes the ".part" file directly: its units come in serial
// order.
//
// Exit status: 0 on success. Any failure ends the job with a non-zero status: before the work a
// refused command line, number or file ends every rank the same way (rank 0 alone prints the
// message, which is ORXnew's); during the work a failing rank ends the whole job.
#include <mpi.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

constexpr int TAG_ASK = 1;     // a rank's finished sizes and a request for a unit
constexpr int TAG_UNIT = 2;    // rank 0's answer: a unit (or none) and offsets
constexpr int TAG_FINAL = 3;   // a rank's last sizes once its search has ended
constexpr int TAG_OFFSETS = 4; // rank 0's answer: the offsets of that rank's remaining units

int rank = 0;
int ranks = 1;
// Before the work every rank fails the same way and leaves through MPI_Finalize; once it has
// started, a failing rank takes the whole job down.
bool working = false;
const char* final_path = nullptr;
MPI_File out_fh = MPI_FILE_NULL;

// The units in serial order.
std::vector<int> unit_lo, unit_hi;

// Rank 0's books, under book_mutex: the next unit to hand out, every unit's owner and size (-1
// while unknown), and how far the offsets are known: units below resolved have theirs, the sum
// of the sizes before them. tell[r] holds the (unit, offset) pairs rank r has not been told yet.
std::mutex book_mutex;
size_t next_unit = 0;
std::vector<int> owner;
std::vector<long long> unit_size, unit_offset;
size_t resolved = 0;
std::vector<std::vector<long long>> tell;
bool rank0_searching = true;

// This rank's units in the order it ran them, where each ends in its scratch file, and the sizes
// not yet sent to rank 0 (pairs unit, size); under mine_mutex.
std::mutex mine_mutex;
std::vector<int> my_units;
std::vector<long long> my_ends;
std::vector<long long> my_unsent;
std::vector<long long> my_begin;  // per unit of this rank: where it starts in the scratch file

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

[[noreturn]] void fail_write(const char* label) {
  printf("%s:file write error %s\n", label, final_path);
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);
}

// Rank 0, under book_mutex: records sizes (pairs unit, size) and extends the known offsets.
void book_sizes(const long long* pairs, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) unit_size[static_cast<size_t>(pairs[i])] = pairs[i + 1];
  while (resolved < unit_size.size() && unit_size[resolved] >= 0) {
    unit_offset[resolved + 1] = unit_offset[resolved] + unit_size[resolved];
    std::vector<long long>& t = tell[static_cast<size_t>(owner[resolved])];
    t.push_back(static_cast<long long>(resolved));
    t.push_back(unit_offset[resolved]);
    resolved++;
  }
}

// Rank 0, under book_mutex: the next unit for rank r, or -1.
int book_take(int r) {
  if (next_unit >= unit_lo.size()) return -1;
  owner[next_unit] = r;
  return static_cast<int>(next_unit++);
}

// Copies this rank's unit u (its bytes complete in the scratch file) to offset at of the shared
// file, in pieces of buf.
void write_unit(int u, long long at, std::vector<char>& buf) {
  long long begin = 0, end = 0;
  {
    std::lock_guard<std::mutex> lock(mine_mutex);
    for (size_t i = 0; i < my_units.size(); i++) {
      if (my_units[i] == u) {
        begin = my_begin[i];
        end = my_ends[i];
        break;
      }
    }
  }
  const int fd = fileno(fprint_fp);
  for (long long pos = begin; pos < end;) {
    const size_t len = static_cast<size_t>(std::min<long long>(end - pos, static_cast<long long>(buf.size())));
    const ssize_t got = pread(fd, buf.data(), len, static_cast<off_t>(pos));
    if (got <= 0) fail_write("ORX_output_itemset");
    MPI_Status st;
    if (MPI_File_write_at(out_fh, at, buf.data(), static_cast<int>(got), MPI_BYTE, &st) != MPI_SUCCESS) {
      fail_write("ORX_output_itemset");
    }
    pos += got;
    at += got;
  }
}

// Writes the units of the (unit, offset) pairs.
void write_told(const long long* pairs, size_t count, std::vector<char>& buf) {
  if (!final_path) return;
  for (size_t i = 0; i + 1 < count; i += 2) write_unit(static_cast<int>(pairs[i]), pairs[i + 1], buf);
}

// Takes this rank's sizes not yet sent.
std::vector<long long> take_unsent() {
  std::lock_guard<std::mutex> lock(mine_mutex);
  std::vector<long long> out;
  out.swap(my_unsent);
  return out;
}

// Rank 0's coordinator thread: answers the other ranks (a unit and the offsets they may write
// at now; at their end, the offsets of all their remaining units once every unit's size is
// known) and writes rank 0's own units as their offsets become known. It is the only thread of
// rank 0 that calls MPI while the search runs, and it sleeps briefly when there is nothing to
// do, so it takes no core from the search threads.
void coordinate() {
  std::vector<char> buf(size_t{1} << 20);
  std::vector<int> waiting_final;  // ranks whose final request waits for every size
  int answered_final = 0;
  std::vector<long long> msg;
  for (;;) {
    bool busy = false;
    int flag = 0;
    MPI_Status st;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
    if (flag) {
      busy = true;
      int count = 0;
      MPI_Get_count(&st, MPI_LONG_LONG, &count);
      msg.resize(static_cast<size_t>(count) + 1);
      MPI_Recv(msg.data(), count, MPI_LONG_LONG, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      const int r = st.MPI_SOURCE;
      std::vector<long long> reply;
      {
        std::lock_guard<std::mutex> lock(book_mutex);
        book_sizes(msg.data(), static_cast<size_t>(count));
        if (st.MPI_TAG == TAG_ASK) {
          const int u = book_take(r);
          reply = {u, u >= 0 ? unit_lo[static_cast<size_t>(u)] : 0, u >= 0 ? unit_hi[static_cast<size_t>(u)] : 0};
          std::vector<long long>& t = tell[static_cast<size_t>(r)];
          reply.insert(reply.end(), t.begin(), t.end());
          t.clear();
        } else {
          waiting_final.push_back(r);
        }
      }
      if (st.MPI_TAG == TAG_ASK) {
        MPI_Send(reply.data(), static_cast<int>(reply.size()), MPI_LONG_LONG, r, TAG_UNIT, MPI_COMM_WORLD);
      }
    }
    // Rank 0's own units whose offsets are known.
    std::vector<long long> mine;
    bool all_known, searching;
    {
      std::lock_guard<std::mutex> lock(book_mutex);
      mine.swap(tell[0]);
      all_known = resolved == unit_size.size();
      searching = rank0_searching;
    }
    if (!mine.empty()) {
      busy = true;
      write_told(mine.data(), mine.size(), buf);
    }
    if (all_known) {
      for (int r : waiting_final) {
        std::vector<long long> t;
        {
          std::lock_guard<std::mutex> lock(book_mutex);
          t.swap(tell[static_cast<size_t>(r)]);
        }
        MPI_Send(t.data(), static_cast<int>(t.size()), MPI_LONG_LONG, r, TAG_OFFSETS, MPI_COMM_WORLD);
        answered_final++;
      }
      waiting_final.clear();
      if (answered_final == ranks - 1 && !searching) return;
    }
    if (!busy) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

// The search threads' source of units: on rank 0 the books, on the others a request to rank 0,
// which also brings the offsets of finished units, written here before the next unit starts.
bool unit_next(void*, int* lo, int* hi) {
  std::vector<long long> sizes = take_unsent();
  int unit;
  if (rank == 0) {
    std::lock_guard<std::mutex> lock(book_mutex);
    book_sizes(sizes.data(), sizes.size());
    unit = book_take(0);
  } else {
    MPI_Send(sizes.data(), static_cast<int>(sizes.size()), MPI_LONG_LONG, 0, TAG_ASK, MPI_COMM_WORLD);
    MPI_Status st;
    MPI_Probe(0, TAG_UNIT, MPI_COMM_WORLD, &st);
    int count = 0;
    MPI_Get_count(&st, MPI_LONG_LONG, &count);
    std::vector<long long> reply(static_cast<size_t>(count));
    MPI_Recv(reply.data(), count, MPI_LONG_LONG, 0, TAG_UNIT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    static std::vector<char> buf(size_t{1} << 20);
    write_told(reply.data() + 3, reply.size() - 3, buf);
    unit = static_cast<int>(reply[0]);
    *lo = static_cast<int>(reply[1]);
    *hi = static_cast<int>(reply[2]);
  }
  if (unit < 0) return false;
  if (rank == 0) {
    *lo = unit_lo[static_cast<size_t>(unit)];
    *hi = unit_hi[static_cast<size_t>(unit)];
  }
  std::lock_guard<std::mutex> lock(mine_mutex);
  my_units.push_back(unit);
  return true;
}

// A unit's bytes are complete in the scratch file: its end is the file position.
void unit_done(void*) {
  long long end = 0;
  if (ORX_flags & 1) end = static_cast<long long>(ftello(fprint_fp));
  std::lock_guard<std::mutex> lock(mine_mutex);
  const long long begin = my_ends.empty() ? 0 : my_ends.back();
  const size_t i = my_ends.size();
  my_begin.push_back(begin);
  my_ends.push_back(end);
  if (rank == 0) {
    // Rank 0 books its own sizes at once, so the coordinator can write the unit without delay.
    const long long pair[2] = {my_units[i], end - begin};
    std::lock_guard<std::mutex> book_lock(book_mutex);
    book_sizes(pair, 2);
    return;
  }
  my_unsent.push_back(my_units[i]);
  my_unsent.push_back(end - begin);
}

// Cuts the first level's n candidates into units: many more than ranks, so that ranks that
// draw cheap ones keep asking while one runs a costly one, and few enough that a request per
// unit costs nothing next to the unit's search. The early candidates head the largest subtrees
// (their subtrees range over most of the items), so the units are narrow at the start and widen
// towards the end: unit u ends at n (u / U)^3, one candidate at least.
void make_units(int n) {
  const long long want = std::min<long long>(256LL * ranks, n);
  long long lo = 0;
  for (long long u = 1; u <= want && lo < n; u++) {
    const double x = static_cast<double>(u) / static_cast<double>(want);
    long long hi = static_cast<long long>(static_cast<double>(n) * x * x * x);
    if (u == want) hi = n;
    if (hi <= lo) hi = lo + 1;
    if (hi > n) hi = n;
    unit_lo.push_back(static_cast<int>(lo));
    unit_hi.push_back(static_cast<int>(hi));
    lo = hi;
  }
  if (lo < n) {
    unit_lo.push_back(static_cast<int>(lo));
    unit_hi.push_back(n);
  }
  owner.assign(unit_lo.size(), 0);
  unit_size.assign(unit_lo.size(), -1);
  unit_offset.assign(unit_lo.size() + 1, 0);
  tell.assign(static_cast<size_t>(ranks), {});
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
  if (final_path) {
    // The ranks' bytes meet in the ".part" file; the solution file's name is free until the end.
    part_path = std::string(final_path) + ".part";
    if (rank == 0) {
      unlink(final_path);
      unlink(part_path.c_str());
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (ranks == 1) {
      // One rank runs every unit in serial order: its output is the file itself, no copy needed.
      FILE* f = fopen(part_path.c_str(), "w+");
      if (!f) {
        printf("fprint_int_init:file open error %s\n", final_path);
        exit(1);
      }
      fclose(f);
      ORX_flags |= 1;
      fprint_int_init(part_path.c_str());
    }
    const int rc = ranks == 1 ? MPI_SUCCESS
                              : MPI_File_open(MPI_COMM_WORLD, part_path.c_str(),
                                              MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL, &out_fh);
    if (rc != MPI_SUCCESS) {
      printf("fprint_int_init:file open error %s\n", final_path);
      exit(1);
    }
  }
  if (final_path && ranks > 1) {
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
  make_units(n > 0 ? n : 0);
  std::thread coordinator;
  if (rank == 0 && ranks > 1) coordinator = std::thread(coordinate);
  if (n > 0) {
    PAR_UNITS source = {unit_next, unit_done, nullptr};
    PAR_run_units(&source);
  } else {
    for (int s = 0; s <= n; s++) ORX_sc[s] = 0;
    ORX_maxsize = 0;
  }
  if (rank == 0) {
    std::vector<long long> sizes = take_unsent();
    std::lock_guard<std::mutex> lock(book_mutex);
    book_sizes(sizes.data(), sizes.size());
    rank0_searching = false;
  } else {
    // The last sizes; the answer, once every rank has finished, holds the remaining offsets.
    std::vector<long long> sizes = take_unsent();
    MPI_Send(sizes.data(), static_cast<int>(sizes.size()), MPI_LONG_LONG, 0, TAG_FINAL, MPI_COMM_WORLD);
    MPI_Status st;
    MPI_Probe(0, TAG_OFFSETS, MPI_COMM_WORLD, &st);
    int count = 0;
    MPI_Get_count(&st, MPI_LONG_LONG, &count);
    std::vector<long long> reply(static_cast<size_t>(count));
    MPI_Recv(reply.data(), count, MPI_LONG_LONG, 0, TAG_OFFSETS, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::vector<char> buf(size_t{1} << 20);
    write_told(reply.data(), reply.size(), buf);
  }
  if (coordinator.joinable()) coordinator.join();
  if (final_path && ranks > 1 && MPI_File_close(&out_fh) != MPI_SUCCESS) fail_write("fprint_int_close");
  std::vector<long long> sc(static_cast<size_t>(n) + 1, 0);
  MPI_Reduce(ORX_sc, sc.data(), n + 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  int maxsize = 0;
  MPI_Reduce(&ORX_maxsize, &maxsize, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  long long total = 0;
  for (int k = 1; k <= maxsize && k <= n; k++) total += sc[static_cast<size_t>(k)];
  // Closes this rank's scratch file (on one rank: the .part file itself, checked as ORXnew's).
  ORX_end();
  if (rank == 0) {
    if (final_path && rename(part_path.c_str(), final_path) != 0) fail_write("fprint_int_close");
    // Every solution has at least one item, so sizes 1 .. the largest count them all.
    printf("%lld\n", total);
    fflush(stdout);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  working = false;
  MPI_Finalize();
  return 0;
}
