// bicdriver-mpi: the driver across the ranks of an MPI job. Every rank reads the command line and
// the data as bicdriver does, loads the data into the miner in-process and builds the driver's
// lists; the miner's first-level units are shared out by the MPI layer (mpi_units.h), and each
// rank turns the solutions of its finished units into biclique bytes itself, so the biclique
// file, written by the ranks at their units' serial offsets, is bicdriver's byte for byte.
//
// A rank's search threads write its units' solutions in serial order into a scratch file; when
// a unit is complete there, its bytes are cut at line ends into chunks that the rank's assembly
// threads turn into bicliques (the partner set of every solution, the thresholds, the mirror
// rule; then, for the exchanged side, the two lines of each biclique exchanged and, for
// converted input, the members mapped back). Every chunk's bicliques and messages go to two
// more scratch files; once all of a unit's chunks are done, its biclique pieces, in order, are
// the unit's output for the MPI layer. So no rank holds more than a few chunks of output in
// memory, whatever the volume.
//
// Console: rank 0 alone prints bicdriver's messages (the others' standard output goes to
// /dev/null until the work starts); the assembly's messages of all ranks come out on rank 0 in
// serial order before the count line. Exit status: 0 on success, non-zero on any failure.
#include <mpi.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assembly/assembly.h"
#include "common/std_fds.h"
#include "bicdriver/help.h"
#include "readers/input_convert.h"
#include "assembly/messages.h"
#include "mpi_units.h"
#include "miner/orx.h"
#include "output/output.h"
#include "threads/parallel.h"
#include "bicdriver/pipeline.h"
#include "assembly/reader.h"
#include "miner/state.h"
#include "assembly/tempfile.h"
#include "assembly/textio.h"
#include "assembly/threads.h"
#include "assembly/transpose.h"
#include "loading/trsact.h"

namespace {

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
  MPI_Finalize();
}

// Ends this rank (and, once the work has started, the job) with status 1.
[[noreturn]] void fail() {
  remove_temp_files();
  exit(1);
}

void report_write_error() { msg_write_failed(final_path); }

[[noreturn]] void fail_now() {
  fflush(stdout);
  remove_temp_files();
  MPI_Abort(MPI_COMM_WORLD, 1);
  _exit(1);
}

// The directory of the scratch files, for messages.
const char* scratch_dir() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// How solutions become output bytes.
assembly_rules rules;
bool exchanged = false;  // the miner ran on the transposed file: lines exchanged
bool mapped = false;     // converted input: members mapped back
text_table texts;

// The scratch files: the solutions (the miner's), the bicliques and the messages; the latter two
// are filled at offsets reserved atomically, so the assembly threads never wait on each other.
int solution_fd = -1;
int biclique_fd = -1;
int message_fd = -1;
std::atomic<long long> biclique_end{0};
std::atomic<long long> message_end{0};

// Appends len bytes to a scratch file; the piece they occupy.
MU_piece append_scratch(int fd, std::atomic<long long>& end, const char* bytes, size_t len) {
  const long long at = end.fetch_add(static_cast<long long>(len));
  size_t done = 0;
  while (done < len) {
    const ssize_t put = pwrite(fd, bytes + done, len - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      printf("Error: cannot write a scratch file in %s\n", scratch_dir());
      fail_now();
    }
    done += static_cast<size_t>(put);
  }
  return MU_piece{at, static_cast<long long>(len)};
}

// A unit whose solutions are complete in the solution file, cut into chunks of chunk_bytes.
struct unit_work {
  int unit;
  long long begin, end;
  size_t chunks;      // chunks of the unit (one at least)
  size_t next_chunk;  // the next one to take
  size_t left;        // chunks not finished yet
  std::vector<std::vector<MU_piece>> out, msgs;  // per chunk
  long long count = 0;
};

size_t chunk_bytes = size_t{4} << 20;
size_t out_limit = size_t{1} << 20;  // text an assembly thread holds before it goes to scratch

// Under work_mutex: units with chunks to take, in the order they were finished; search_over
// once the search has returned (no unit comes after it).
std::mutex work_mutex;
std::condition_variable work_cv;
std::deque<unit_work*> open_units;
std::vector<unit_work*> all_units;
bool search_over = false;
std::atomic<long long> bicliques{0};

// Per unit of this rank: its messages (pieces of the message file), for the ordered print.
std::vector<std::vector<MU_piece>> unit_messages;

// Called under the search's lock: only the unit's place in the solution file is noted here.
void unit_done(void*) {
  const long long end = static_cast<long long>(ftello(fprint_fp));
  unit_work* w = new unit_work;
  w->unit = MU_finished(end, &w->begin);
  w->end = end;
  const long long size = end - w->begin;
  w->chunks = size > 0 ? static_cast<size_t>((size + static_cast<long long>(chunk_bytes) - 1) /
                                             static_cast<long long>(chunk_bytes))
                       : 1;
  w->next_chunk = 0;
  w->left = w->chunks;
  w->out.resize(w->chunks);
  w->msgs.resize(w->chunks);
  {
    std::lock_guard<std::mutex> lock(work_mutex);
    open_units.push_back(w);
    all_units.push_back(w);
  }
  work_cv.notify_all();
}

// Reads [from, to) of the solution file, appended to buf.
void read_solutions(long long from, long long to, std::vector<char>& buf) {
  const size_t old = buf.size();
  buf.resize(old + static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < static_cast<size_t>(to - from)) {
    const ssize_t got = pread(solution_fd, buf.data() + old + done, static_cast<size_t>(to - from) - done,
                              static_cast<off_t>(from) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      printf("Error: cannot read a scratch file in %s\n", scratch_dir());
      fail_now();
    }
    done += static_cast<size_t>(got);
  }
}

// One assembly thread's storage.
struct assembler {
  assembly_worker worker;
  assembly_text text;
  std::vector<char> bytes;  // the chunk's solutions
  std::vector<char> swap;   // exchanged lines
  std::vector<char> map;    // mapped lines
};

// Where mapped lines go: gathered in the thread's buffer, which goes to scratch whenever it
// holds out_limit bytes, so long names never make a chunk's text large in memory.
struct mapped_out {
  std::vector<char>* buf;
  std::vector<MU_piece>* out;
};

void put_mapped(void* ctx, const char* text, size_t n) {
  mapped_out* m = static_cast<mapped_out*>(ctx);
  m->buf->insert(m->buf->end(), text, text + n);
  if (m->buf->size() >= out_limit) {
    m->out->push_back(append_scratch(biclique_fd, biclique_end, m->buf->data(), m->buf->size()));
    m->buf->clear();
  }
}

// Moves what the text holds (complete bicliques, then messages) into the scratch files.
void flush_text(assembler& a, std::vector<MU_piece>& out, std::vector<MU_piece>& msgs, long long& count) {
  assembly_text& t = a.text;
  const char* bytes = t.out;
  size_t len = t.out_len;
  if (len > 0 && exchanged) {
    a.swap.resize(len);
    len = exchange_pairs_text(bytes, len, a.swap.data());
    bytes = a.swap.data();
  }
  if (len > 0 && mapped) {
    a.map.clear();
    mapped_out m{&a.map, &out};
    map_pairs_text(bytes, len, put_mapped, &m);
    bytes = a.map.data();
    len = a.map.size();
  }
  if (len > 0) out.push_back(append_scratch(biclique_fd, biclique_end, bytes, len));
  if (t.msgs.len > 0) msgs.push_back(append_scratch(message_fd, message_end, t.msgs.text, t.msgs.len));
  count += t.count;
  text_clear(t);
}

// Chunk k of w: the solutions that start in [begin + k C, begin + (k + 1) C), C = chunk_bytes; a
// solution starts at the unit's start or right after a line end.
void run_chunk(assembler& a, unit_work& w, size_t k, long long& count) {
  const long long from = w.begin + static_cast<long long>(k * chunk_bytes);
  const long long to = std::min(w.end, from + static_cast<long long>(chunk_bytes));
  std::vector<char>& buf = a.bytes;
  buf.clear();
  if (from >= to) return;
  const long long lo = from == w.begin ? from : from - 1;
  read_solutions(lo, to, buf);
  size_t start = 0;
  if (from != w.begin) {
    const char* nl = static_cast<const char*>(memchr(buf.data(), '\n', buf.size()));
    if (!nl) return;  // the solution that holds this chunk started before it
    start = static_cast<size_t>(nl - buf.data()) + 1;
  }
  // The last solution that starts here runs to the first line end at or after to - 1.
  long long at = to;
  while (buf.back() != '\n' && at < w.end) {
    const long long more = std::min(w.end, at + 65536);
    const size_t old = buf.size();
    read_solutions(at, more, buf);
    const char* nl = static_cast<const char*>(memchr(buf.data() + old, '\n', buf.size() - old));
    if (nl) buf.resize(static_cast<size_t>(nl - buf.data()) + 1);
    at = more;
  }
  if (start >= buf.size()) return;
  const char* bytes = buf.data() + start;
  const size_t len = buf.size() - start;
  size_t pos = 0;
  a.worker.text = &a.text;
  for (;;) {
    const run_end end = assemble_text(a.worker, bytes, len, pos, out_limit);
    if (end == run_end::failed || end == run_end::tail || end == run_end::stopped) {
      // The miner's own lines are always complete numbers: only memory can run out here.
      if (a.text.msgs.len > 0) fwrite(a.text.msgs.text, 1, a.text.msgs.len, stdout);
      if (end != run_end::failed) printf("Error: unreadable solutions in a scratch file\n");
      fail_now();
    }
    flush_text(a, w.out[k], w.msgs[k], count);
    if (end == run_end::clean) break;
  }
}

// An assembly thread: takes chunks of finished units, in the order the units were finished,
// until the search is over and every chunk is taken.
void assemble_units(const assembly_rules* r) {
  assembler a;
  a.text = assembly_text{};
  if (!worker_init(a.worker, *r, texts)) {
    msg_out_of_memory();
    fail_now();
  }
  for (;;) {
    unit_work* w = nullptr;
    size_t k = 0;
    {
      std::unique_lock<std::mutex> lock(work_mutex);
      work_cv.wait(lock, [] { return !open_units.empty() || search_over; });
      if (open_units.empty()) break;
      w = open_units.front();
      k = w->next_chunk++;
      if (w->next_chunk == w->chunks) open_units.pop_front();
    }
    long long count = 0;
    run_chunk(a, *w, k, count);
    bool last;
    {
      std::lock_guard<std::mutex> lock(work_mutex);
      w->count += count;
      last = --w->left == 0;
    }
    if (last) {
      // Every chunk of the unit is done: its pieces in chunk order are the unit's output.
      std::vector<MU_piece> pieces, msgs;
      for (size_t c = 0; c < w->chunks; c++) {
        pieces.insert(pieces.end(), w->out[c].begin(), w->out[c].end());
        msgs.insert(msgs.end(), w->msgs[c].begin(), w->msgs[c].end());
      }
      bicliques.fetch_add(w->count);
      {
        std::lock_guard<std::mutex> lock(work_mutex);
        unit_messages[static_cast<size_t>(w->unit)] = std::move(msgs);
        w->out.clear();
        w->msgs.clear();
      }
      MU_ready(w->unit, std::move(pieces));
    }
  }
  worker_release(a.worker);
  text_release(a.text);
}

// The driver's two passes over the file the miner reads, as post_process makes them.
bool build_lists(const char* path, bool graph, int nmin_sup, int nmin_size) {
  const int L = nmin_sup > nmin_size ? nmin_sup : nmin_size;
  const int S = nmin_sup > nmin_size ? nmin_size : nmin_sup;
  counts_table counts{nullptr, 0};
  bool ok;
  if (graph) {
    ok = count_rows(path, counts) && build_row_lists(path, L, S, counts);
  } else {
    ok = count_items(path, nmin_size, counts) && build_item_lists(path, nmin_sup, nmin_size, counts);
  }
  free_counts(counts);
  return ok;
}

// How many numbers from 0 on get a text: the output holds rows below nlines, items below nslots
// and sizes up to the longest line and list.
int text_count() {
  long long count = nlines > nslots ? nlines : nslots;
  if (max_line_len >= count) count = static_cast<long long>(max_line_len) + 1;
  if (max_list_len >= count) count = static_cast<long long>(max_list_len) + 1;
  return count < writer_max_texts ? static_cast<int>(count) : writer_max_texts;
}

// The miner's start-up on the file at path, as ORX_init makes it (without a solution file and
// without ending the process on a file without transactions). The number of first-level
// candidates: 0 when nothing is to be mined.
int load_miner(const char* path, int data_type, int nmin_sup, int nmin_size) {
  ORX_ntype = data_type;
  ORX_min_sup = nmin_sup;
  ORX_min_size = nmin_size;
  // Graph data is its own transpose, so the larger bound applies to the rows.
  if (ORX_min_size > ORX_min_sup && ORX_ntype == 1) std::swap(ORX_min_sup, ORX_min_size);
  ORX_data_path = path;
  ORX_perm = TRSACT_load(path, &ORX_db);
  ORX_nitems = ORX_db.aux;
  if (ORX_db.cap > 0) ORX_ibuf = ORX_recs(&ORX_db)[0].q;
  if (ORX_db.used == 0) return 0;
  ORX_prepare();
  return ORX_nitems > 0 ? ORX_nitems : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before MPI opens its files and sockets, so that none of them takes a closed standard
  // descriptor and receives what the program prints.
  if (!common_open_std_fds()) exit(1);
  // A file size limit must give a write error with a message, not end the rank by a signal.
  signal(SIGXFSZ, SIG_IGN);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &MU_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &MU_ranks);
  atexit(exit_hook);
  // Every rank checks the command line and reads the data; only rank 0 speaks.
  int saved_stdout = -1;
  if (MU_rank != 0) {
    fflush(stdout);
    saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      close(null_fd);
    }
  }
  const int help_status = help_reply(argc, argv);
  if (help_status >= 0) exit(help_status == 0 ? 0 : 1);
  if (provided < MPI_THREAD_SERIALIZED) {
    printf("Error: MPI gives no thread support\n");
    fail();
  }
  int first;
  transpose_mode mode;
  input_options in;
  if (!parse_options(argc, argv, first, mode, in)) fail();
  char** word = argv + first - 1;  // word[1] to word[5]: the five words
  if (argc - first != 5) {
    msg_usage(argc > 0 && argv[0] ? argv[0] : "bicdriver-mpi");
    fail();
  }
  const int data_type = parse_int(word[2]);
  const int nmin_sup = parse_int(word[3]);
  if (nmin_sup < 1) {
    msg_threshold();
    fail();
  }
  const int nmin_size = parse_int(word[4]);
  if (nmin_size < 1) {
    msg_threshold();
    fail();
  }
  if (!thread_count_of_process(driver_threads)) {
    msg_bad_threads();
    fail();
  }
  PAR_set_thread_count(driver_threads < PAR_THREADS_MAX ? driver_threads : PAR_THREADS_MAX);
  if (in.mode != input_mode::rows && data_type != 0) {
    msg_input_needs_type0(in.mode == input_mode::edges ? "--input=edges" : "--input=names");
    fail();
  }
  const char* data_path = word[1];
  final_path = word[5];
  {
    struct stat a, b;
    if (stat(data_path, &a) == 0 && stat(final_path, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      msg_output_is_data(data_path);
      fail();
    }
  }

  // The file the miner and the lists read: the data file, its conversion, or the transposition
  // of either; the temporary files are gone once both have read it.
  const char* mined = data_path;
  const char* converted = nullptr;
  if (in.mode != input_mode::rows) {
    converted = convert_input(data_path, in);
    if (!converted) fail();
    mined = converted;
    mapped = true;
  }
  const char* transposed = nullptr;
  if (data_type == 0 && mode != transpose_mode::no) {
    bool ok;
    transposed = transpose_data(mined, mode, ok);
    if (!ok) fail();
    if (transposed) {
      mined = transposed;
      exchanged = true;
    }
  }
  // On the transposed file the row sets are the itemsets: the thresholds change places.
  const int sup = exchanged ? nmin_size : nmin_sup;
  const int size = exchanged ? nmin_sup : nmin_size;
  const bool graph = data_type != 0;
  if (!build_lists(mined, graph, sup, size)) fail();
  settle_list_order();
  if (graph) {
    rules = assembly_rules{true, sup > size ? sup : size, sup > size ? size : sup};
  } else {
    rules = assembly_rules{false, sup, size};
  }
  const int n = load_miner(mined, data_type, sup, size);
  if (transposed) remove_temp_file(transposed);
  if (converted) remove_temp_file(converted);

  // The output: NAME.part next to NAME, renamed at the end, or a device written in place; the
  // old file under the final name goes once it is open, so a failed job leaves nothing there.
  MU_target target;
  if (!MU_plan_output(final_path, target) || !MU_start_output(target, true)) {
    msg_cannot_write(final_path);
    fail();
  }

  std::string scratch;
  biclique_fd = MU_scratch_file(scratch);
  message_fd = biclique_fd >= 0 ? MU_scratch_file(scratch) : -1;
  if (message_fd < 0) {
    msg_cannot_create_temp(scratch_dir());
    fail();
  }
  if (MU_rank != 0 && saved_stdout >= 0) {
    // A rank that fails during the work says why.
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
  }
  working = true;

  // The miner writes this rank's solutions through the solution scratch file, opened by name
  // and unlinked at once.
  {
    const char* dir = scratch_dir();
    std::string name = std::string(dir) + "/bicmpi.XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
      msg_cannot_create_temp(dir);
      fail_now();
    }
    close(fd);
    ORX_flags |= 1;
    fprint_int_init(name.c_str());
    unlink(name.c_str());
    solution_fd = fileno(fprint_fp);
  }
  out_writer* numbers = static_cast<out_writer*>(malloc(sizeof(out_writer)));
  if (!numbers) {
    msg_out_of_memory();
    fail_now();
  }
  writer_init(*numbers, -1, final_path);
  writer_make_texts(*numbers, text_count());
  texts = writer_texts(*numbers);

  MU_make_units(n);
  unit_messages.assign(MU_unit_count(), {});
  MU_set_source(biclique_fd);
  MU_set_write_error(report_write_error);
  // Chunks and texts small enough that all threads' chunks stay within 64 MiB and their texts
  // (with the exchanged and mapped copies) within about 96 MiB, whatever the thread count.
  const size_t threads = static_cast<size_t>(driver_threads);
  chunk_bytes = std::max<size_t>(size_t{1} << 16, std::min<size_t>(size_t{4} << 20, (size_t{64} << 20) / threads));
  out_limit = std::max<size_t>(size_t{1} << 16, std::min<size_t>(size_t{1} << 20, (size_t{32} << 20) / threads));
  MU_begin();
  std::vector<std::thread> assemblers;
  for (size_t t = 0; t < threads; t++) assemblers.emplace_back(assemble_units, &rules);
  if (n > 0) {
    PAR_UNITS source = {MU_next_range, unit_done, nullptr};
    PAR_run_units(&source);
  }
  {
    std::lock_guard<std::mutex> lock(work_mutex);
    search_over = true;
  }
  work_cv.notify_all();
  for (std::thread& t : assemblers) t.join();
  for (unit_work* w : all_units) delete w;
  all_units.clear();
  MU_finish();
  long long mine = bicliques.load(), total = 0;
  MPI_Reduce(&mine, &total, 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  MU_print_in_order(unit_messages, message_fd);
  MPI_Barrier(MPI_COMM_WORLD);
  if (MU_rank == 0) {
    if (!MU_publish(target)) {
      msg_write_failed(final_path);
      fail_now();
    }
    msg_count(total);
    fflush(stdout);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  working = false;
  MPI_Finalize();
  return 0;
}
