// Units, rank 0's books and the copies into the shared output file (see mpi_units.h).
#include "mpi_units.h"

#include <mpi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

int MU_rank = 0;
int MU_ranks = 1;

namespace {

constexpr int TAG_ASK = 1;     // a rank's finished sizes and a request for a unit
constexpr int TAG_UNIT = 2;    // rank 0's answer: a unit (or none) and offsets
constexpr int TAG_FINAL = 3;   // a rank's last sizes once its units are all ready
constexpr int TAG_OFFSETS = 4; // rank 0's answer: the offsets of that rank's remaining units
constexpr int TAG_TEXT = 5;    // a unit's text for rank 0's standard output
constexpr int TAG_FAILED = 6;  // a rank's copy into the output failed: rank 0 reports it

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
bool rank0_running = true;

// This rank's units: their pieces in the source once ready, and the sizes not yet sent to rank
// 0 (pairs unit, size); under mine_mutex.
std::mutex mine_mutex;
std::vector<std::vector<MU_piece>> my_pieces;
std::vector<long long> my_unsent;

// The output: an MPI file with several ranks, a plain descriptor with one; neither when there
// is no output file.
MPI_File out_fh = MPI_FILE_NULL;
int out_fd = -1;
int source_fd = -1;
void (*write_error)() = nullptr;
bool kernel_copy = true;  // copy_file_range works between the source and the output
// On ranks other than 0: the copies after the last sizes went to rank 0 are running, and one of
// them, or the close, failed.
bool last_copies = false;
bool copy_failure = false;

std::thread coordinator;

// Reports a failed copy (the program's write-error message) and ends the job. For a copy into
// the output only rank 0 (or the job's one rank) calls it, and only one of its threads copies
// at any time, so the message comes once.
[[noreturn]] void report_and_abort() {
  if (write_error) write_error();
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);
}

// A rank other than 0 whose failure rank 0 reports: it waits for rank 0 to end the job (rank 0
// never sends this tag, so the call does not return while the job lives).
[[noreturn]] void wait_for_abort() {
  MPI_Recv(nullptr, 0, MPI_LONG_LONG, 0, TAG_FAILED, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  _exit(1);
}

// A copy of this rank into the output failed. The other ranks leave the message to rank 0, so
// that the job prints it once: while a rank still asks for units, rank 0's coordinator runs (it
// stops only once every rank has sent its last sizes), so the rank tells it and waits to be
// ended; in the last copies the coordinator may be gone, and MU_finish's check reports it.
void copy_failed() {
  if (MU_rank == 0) report_and_abort();
  if (last_copies) {
    copy_failure = true;
    return;
  }
  MPI_Send(nullptr, 0, MPI_LONG_LONG, 0, TAG_FAILED, MPI_COMM_WORLD);
  wait_for_abort();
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

// Writes len bytes at offset at of the output; false when they could not all be written.
bool put_output(const char* bytes, size_t len, long long at) {
  if (out_fd >= 0) {
    size_t done = 0;
    while (done < len) {
      const ssize_t put = pwrite(out_fd, bytes + done, len - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }
  MPI_Status st;
  int written = 0;
  return MPI_File_write_at(out_fh, at, bytes, static_cast<int>(len), MPI_BYTE, &st) == MPI_SUCCESS &&
         MPI_Get_count(&st, MPI_BYTE, &written) == MPI_SUCCESS && written == static_cast<int>(len);
}

// Copies the pieces of this rank's unit u to offset at of the output, through buf; false when
// a piece could not be read or written.
bool write_unit(int u, long long at, std::vector<char>& buf) {
  std::vector<MU_piece> pieces;
  {
    std::lock_guard<std::mutex> lock(mine_mutex);
    pieces.swap(my_pieces[static_cast<size_t>(u)]);
  }
  for (const MU_piece& p : pieces) {
    long long pos = p.at;
    const long long end = p.at + p.len;
    // With one rank the output is a plain file: the kernel copies between the two files, when
    // it can, without the bytes passing through this process.
    while (out_fd >= 0 && kernel_copy && pos < end) {
      loff_t in_at = static_cast<loff_t>(pos), out_at = static_cast<loff_t>(at);
      const ssize_t got = copy_file_range(source_fd, &in_at, out_fd, &out_at, static_cast<size_t>(end - pos), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Not between these files (another file system, an old kernel): the copy below.
        if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          kernel_copy = false;
          break;
        }
        return false;
      }
      pos += got;
      at += got;
    }
    while (pos < end) {
      const size_t len = static_cast<size_t>(std::min<long long>(end - pos, static_cast<long long>(buf.size())));
      const ssize_t got = pread(source_fd, buf.data(), len, static_cast<off_t>(pos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || !put_output(buf.data(), static_cast<size_t>(got), at)) return false;
      pos += got;
      at += got;
    }
  }
  return true;
}

// Writes the units of the (unit, offset) pairs; after a failed one, none (see copy_failed).
void write_told(const long long* pairs, size_t count, std::vector<char>& buf) {
  if (out_fh == MPI_FILE_NULL && out_fd < 0) return;
  for (size_t i = 0; i + 1 < count; i += 2) {
    if (copy_failure || !write_unit(static_cast<int>(pairs[i]), pairs[i + 1], buf)) {
      copy_failed();
      return;
    }
  }
}

std::vector<long long> take_unsent() {
  std::lock_guard<std::mutex> lock(mine_mutex);
  std::vector<long long> out;
  out.swap(my_unsent);
  return out;
}

// Rank 0's coordinator thread: answers the other ranks (a unit and the offsets they may write
// at now; at their end, the offsets of all their remaining units once every unit's size is
// known) and writes rank 0's own units as their offsets become known. It sleeps briefly when
// there is nothing to do, so it takes no core from the search.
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
      if (st.MPI_TAG == TAG_FAILED) report_and_abort();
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
    bool all_known, running;
    {
      std::lock_guard<std::mutex> lock(book_mutex);
      mine.swap(tell[0]);
      all_known = resolved == unit_size.size();
      running = rank0_running;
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
      if (answered_final == MU_ranks - 1 && !running) return;
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// Cuts the first level's n candidates into units: many more than ranks, so that ranks that
// draw cheap ones keep asking while one runs a costly one, and few enough that a request per
// unit costs nothing next to the unit's search. The early candidates head the largest subtrees
// (their subtrees range over most of the items), so the units are narrow at the start and widen
// towards the end: unit u ends at n (u / U)^3, one candidate at least.
void MU_make_units(int n) {
  const long long want = std::min<long long>(256LL * MU_ranks, n);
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
  tell.assign(static_cast<size_t>(MU_ranks), {});
  my_pieces.assign(unit_lo.size(), {});
}

size_t MU_unit_count() { return unit_lo.size(); }

bool MU_plan_output(const char* name, MU_target& target) {
  struct stat st;
  const bool exists = stat(name, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return false;
  target.name = name;
  // A device is not replaced: a rename onto /dev/null would make it a regular file.
  target.in_place = exists && !S_ISREG(st.st_mode);
  target.path = target.in_place ? std::string(name) : std::string(name) + ".part";
  return true;
}

bool MU_start_output(const MU_target& target, bool open_shared) {
  int made = 1;
  if (MU_rank == 0 && !target.in_place) {
    unlink(target.path.c_str());
    const int fd = open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    made = fd >= 0;
    if (fd >= 0) close(fd);
  }
  MPI_Bcast(&made, 1, MPI_INT, 0, MPI_COMM_WORLD);
  const bool ok = made && (!open_shared || MU_open_output(target.path.c_str()));
  if (MU_rank == 0 && !target.in_place) unlink(ok ? target.name : target.path.c_str());
  return ok;
}

bool MU_publish(const MU_target& target) {
  return target.in_place || rename(target.path.c_str(), target.name) == 0;
}

bool MU_open_output(const char* path) {
  int ok = 1;
  if (MU_ranks == 1) {
    out_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok = out_fd >= 0;
  } else {
    ok = MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL,
                       &out_fh) == MPI_SUCCESS;
    // A rank that cannot open the file fails the open on every rank.
    int all = 0;
    MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (!all && out_fh != MPI_FILE_NULL) MPI_File_close(&out_fh);
    ok = all;
  }
  return ok != 0;
}

void MU_set_source(int fd) { source_fd = fd; }

void MU_set_write_error(void (*report)()) { write_error = report; }

void MU_begin() {
  if (MU_rank == 0 && MU_ranks > 1) coordinator = std::thread(coordinate);
}

bool MU_next(int* unit, int* lo, int* hi) {
  std::vector<long long> sizes = take_unsent();
  int u;
  if (MU_rank == 0) {
    std::lock_guard<std::mutex> lock(book_mutex);
    book_sizes(sizes.data(), sizes.size());
    u = book_take(0);
    if (u >= 0) {
      *lo = unit_lo[static_cast<size_t>(u)];
      *hi = unit_hi[static_cast<size_t>(u)];
    }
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
    u = static_cast<int>(reply[0]);
    *lo = static_cast<int>(reply[1]);
    *hi = static_cast<int>(reply[2]);
  }
  *unit = u;
  return u >= 0;
}

// This rank's units in the order MU_next_range gave them, how many have finished and where the
// last one ended in the source; next and done may run at once in two search threads.
static std::mutex taken_mutex;
static std::vector<int> taken_units;
static size_t finished_units = 0;
static long long finished_end = 0;

bool MU_next_range(void*, int* lo, int* hi) {
  int unit = -1;
  if (!MU_next(&unit, lo, hi)) return false;
  std::lock_guard<std::mutex> lock(taken_mutex);
  taken_units.push_back(unit);
  return true;
}

int MU_finished(long long end, long long* begin) {
  std::lock_guard<std::mutex> lock(taken_mutex);
  *begin = finished_end;
  finished_end = end;
  return taken_units[finished_units++];
}

void MU_ready(int unit, std::vector<MU_piece> pieces) {
  long long size = 0;
  for (const MU_piece& p : pieces) size += p.len;
  {
    std::lock_guard<std::mutex> lock(mine_mutex);
    my_pieces[static_cast<size_t>(unit)] = std::move(pieces);
    if (MU_rank != 0) {
      my_unsent.push_back(unit);
      my_unsent.push_back(size);
      return;
    }
  }
  // Rank 0 books its own sizes at once, so the coordinator can write the unit without delay.
  const long long pair[2] = {unit, size};
  std::vector<long long> now;
  {
    std::lock_guard<std::mutex> book_lock(book_mutex);
    book_sizes(pair, 2);
    // One rank has no coordinator: the caller copies what can be copied now, in order.
    if (MU_ranks == 1) now.swap(tell[0]);
  }
  if (!now.empty()) {
    static std::mutex copy_mutex;
    static std::vector<char> buf(size_t{1} << 20);
    std::lock_guard<std::mutex> lock(copy_mutex);
    write_told(now.data(), now.size(), buf);
  }
}

void MU_finish() {
  std::vector<char> buf(size_t{1} << 20);
  if (MU_rank == 0) {
    std::vector<long long> rest;
    {
      std::lock_guard<std::mutex> lock(book_mutex);
      rank0_running = false;
      if (MU_ranks == 1) rest.swap(tell[0]);
    }
    write_told(rest.data(), rest.size(), buf);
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
    last_copies = true;
    write_told(reply.data(), reply.size(), buf);
  }
  if (coordinator.joinable()) coordinator.join();
  if (out_fd >= 0) {
    const int fd = out_fd;
    out_fd = -1;
    if (close(fd) != 0) report_and_abort();
  }
  if (out_fh != MPI_FILE_NULL && MPI_File_close(&out_fh) != MPI_SUCCESS) copy_failure = true;
  if (MU_ranks > 1) {
    // The failures of the last copies and of the close, which only this step brings to rank 0.
    int ok = copy_failure ? 0 : 1;
    int all = 0;
    MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (!all && MU_rank == 0) report_and_abort();
    if (!all) wait_for_abort();
  }
}

void MU_print_in_order(const std::vector<std::vector<MU_piece>>& text, int text_fd) {
  // Every rank's text lengths by unit; rank 0 then takes each unit's text from its rank in unit
  // order, and every rank sends its texts in that order, so the two sides never wait on each
  // other out of turn.
  const size_t units = text.size();
  std::vector<long long> mine(units, 0), all(units, 0);
  for (size_t u = 0; u < units; u++) {
    for (const MU_piece& p : text[u]) mine[u] += p.len;
  }
  MPI_Allreduce(mine.data(), all.data(), static_cast<int>(units), MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  std::vector<char> buf(size_t{1} << 20);
  for (size_t u = 0; u < units; u++) {
    if (all[u] == 0) continue;
    const bool here = mine[u] > 0;
    // Rank 0 learns who holds the text: only its owner has a non-zero length.
    int holder = here ? MU_rank : 0;
    int who = 0;
    MPI_Allreduce(&holder, &who, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (MU_rank != who && MU_rank != 0) continue;
    for (const MU_piece& p : text[u]) {
      for (long long pos = p.at, end = p.at + p.len; pos < end;) {
        const size_t len = static_cast<size_t>(std::min<long long>(end - pos, static_cast<long long>(buf.size())));
        const ssize_t got = pread(text_fd, buf.data(), len, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) report_and_abort();
        if (who == 0) {
          fwrite(buf.data(), 1, static_cast<size_t>(got), stdout);
        } else {
          MPI_Send(buf.data(), static_cast<int>(got), MPI_BYTE, 0, TAG_TEXT, MPI_COMM_WORLD);
        }
        pos += got;
      }
    }
    if (MU_rank == 0 && who != 0) {
      for (long long left = all[u]; left > 0;) {
        MPI_Status st;
        MPI_Probe(who, TAG_TEXT, MPI_COMM_WORLD, &st);
        int count = 0;
        MPI_Get_count(&st, MPI_BYTE, &count);
        std::vector<char> got(static_cast<size_t>(count));
        MPI_Recv(got.data(), count, MPI_BYTE, who, TAG_TEXT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        fwrite(got.data(), 1, got.size(), stdout);
        left -= count;
      }
    }
  }
  if (MU_rank == 0) fflush(stdout);
}

int MU_scratch_file(std::string& path) {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  path = std::string(dir) + "/mpiunits.XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}
