// The ordered parallel assembly. The calling thread reads the solution file in chunks, each
// ending right after white space, so no number is ever cut; worker threads take the chunks in
// file order and assemble each as if a solution started at its first byte, into the chunk's own
// text; the calling thread writes the texts out strictly in chunk order through the one writer,
// whose put_text flushes where the one-thread loop flushes. Invariants:
//  - A chunk's text is the one-thread run's when the chunk before it ended right after a
//    solution, which is how the miner writes (one solution per line, chunks cut at line ends).
//    After a chunk that ends inside a solution, the calling thread finishes that solution and
//    assembles the next chunk itself; the worker's text for it is dropped.
//  - A partner set does not depend on the prefix cache's earlier content, so each worker's own
//    cache and counters give the same bicliques wherever its chunks start.
//  - At most `nslots` chunks are in flight, and a text that reaches out_limit waits until its
//    chunk is the oldest, is written and emptied, before its worker goes on: memory is bounded
//    whatever the size of the output.
//  - A worker that runs out of memory makes every worker end and free its storage; the calling
//    thread, which works in the one-thread run's storage, assembles that chunk again from its
//    first solution not yet written and goes on alone. Only its own failure ends the run, as
//    the one-thread run's would; later chunks are dropped, and every thread is joined before
//    the call returns.
//  - The oldest chunk is assembled by the calling thread when no worker has taken it, so the
//    run ends even when no worker thread could be started.
// POSIX threads, not std::thread: the driver is built without exceptions, and pthread_create
// reports a failure as a value.
#include "assembly/parallel.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "assembly/alloc.h"
#include "assembly/messages.h"
#include "progress/driver_progress.h"

parallel_tuning parallel_sizes = parallel_defaults;

// Stack of a worker thread.
constexpr size_t worker_stack_bytes = 1 << 20;

bool worth_threads(FILE* solution, int threads) {
  if (threads <= 1) return false;
  struct stat st;
  if (fstat(fileno(solution), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return st.st_size >= parallel_sizes.min_bytes;
}

namespace {

enum class chunk_state { free, ready, taken, partial, done };

struct slot {
  char* in;  // the chunk's bytes
  size_t len, cap;
  assembly_text text;
  chunk_state state;
  run_end end;    // how the worker's run ended, once done
  size_t pos;     // and where (tail: the start of the cut solution)
  size_t resume;  // where the solutions not yet written start (after a written full text)
  bool abandon;   // its text is not wanted: the worker stops at its next full text
};

struct pool {
  pthread_mutex_t lock;
  pthread_cond_t work;    // workers wait here for a ready chunk
  pthread_cond_t oldest;  // the calling thread waits here for the oldest chunk
  pthread_cond_t resume;  // a worker with a full text waits here until it is written
  slot* slots;
  uint64_t nslots;
  uint64_t next_read;    // chunks handed out so far
  uint64_t next_take;    // chunks taken by a thread so far; they are taken in order
  uint64_t next_commit;  // chunks written so far
  bool stop;
  bool retire;  // memory ran short in a worker: the workers free theirs and end
  assembly_rules rules;
  text_table texts;
  size_t out_limit;
  int fail_one_in;
};

// The reader of the solution file: the bytes read past the last cut wait in rest.
struct chunk_reader {
  FILE* fp;
  char* rest;
  size_t rest_len, rest_cap;
  bool eof;
  size_t target;  // bytes per chunk
  const solution_follow* follow;  // while set, the end of the bytes is not the end of the file
};

// The length of the chunk of bytes[0, len): up to the last line end, else the last white space;
// 0 when there is none.
size_t cut_point(const char* bytes, size_t len) {
  for (size_t i = len; i > 0; i--) {
    if (bytes[i - 1] == '\n') return i;
  }
  for (size_t i = len; i > 0; i--) {
    const unsigned char c = static_cast<unsigned char>(bytes[i - 1]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return i;
  }
  return 0;
}

// Gives buf room for need bytes, keeping the first keep; false (message printed) without memory.
bool reserve_bytes(char*& buf, size_t& cap, size_t need, size_t keep) {
  if (need <= cap) return true;
  size_t grown_cap = cap * 2 > need ? cap * 2 : need;
  char* grown = alloc_of<char>(grown_cap);
  if (!grown) return false;
  if (keep > 0) memcpy(grown, buf, keep);
  free(buf);
  buf = grown;
  cap = grown_cap;
  return true;
}

// Fills s with the next chunk. Returns 1 with a chunk, 0 at the end of the file, -1 without
// memory. A read error ends the input there, as it ends the one-thread scanner's.
int read_chunk(chunk_reader& r, slot& s) {
  size_t limit = r.target > r.rest_len ? r.target : r.rest_len + 1;
  if (!reserve_bytes(s.in, s.cap, limit, 0)) return -1;
  if (r.rest_len > 0) memcpy(s.in, r.rest, r.rest_len);
  size_t len = r.rest_len;
  r.rest_len = 0;
  for (;;) {
    while (!r.eof && len < limit) {
      const size_t got = fread(s.in + len, 1, limit - len, r.fp);
      len += got;
      if (got > 0) continue;
      if (!r.follow || ferror(r.fp)) {
        r.eof = true;
        break;
      }
      // The miner has written no more yet: the complete lines so far make a chunk, so that the
      // workers keep up with it; with none, wait for more, or for the miner's end, after which
      // one more read takes its last bytes.
      clearerr(r.fp);
      if (cut_point(s.in, len) > 0) break;
      if (!r.follow->wait(r.follow->ctx)) r.follow = nullptr;
    }
    if (r.eof) {
      s.len = len;
      return len > 0 ? 1 : 0;
    }
    const size_t cut = cut_point(s.in, len);
    if (cut > 0) {
      if (!reserve_bytes(r.rest, r.rest_cap, len - cut, 0)) return -1;
      if (len > cut) memcpy(r.rest, s.in + cut, len - cut);
      r.rest_len = len - cut;
      s.len = cut;
      return 1;
    }
    // A chunk without white space: one long token, read on to its end.
    limit *= 2;
    if (!reserve_bytes(s.in, s.cap, limit, len)) return -1;
  }
}

// Writes the text through out: the bytes, with every message printed before the byte it
// preceded in the one-thread run; empties the text and adds its bicliques to count.
void commit_text(out_writer& out, assembly_text& t, int64_t& count) {
  size_t done = 0, said = 0;
  for (size_t i = 0; i < t.nnotes; i++) {
    put_text(out, t.out + done, t.note_at[i] - done);
    done = t.note_at[i];
    msg_raw(t.msgs.text + said, t.note_end[i] - said);
    said = t.note_end[i];
  }
  put_text(out, t.out + done, t.out_len - done);
  // Messages after the last note come only with a failure, which ends the run.
  if (said < t.msgs.len) msg_raw(t.msgs.text + said, t.msgs.len - said);
  if (t.msgs.lost) msg_out_of_memory();
  count += t.count;
  progress_set_bicliques(count);
  text_clear(t);
}

// A worker's run over its chunk s; a full text waits until the calling thread has written it.
void run_chunk(pool& p, assembly_worker& w, slot& s, int& runs) {
  w.text = &s.text;
  size_t pos = 0;
  for (;;) {
    run_end end = assemble_text(w, s.in, s.len, pos, p.out_limit);
    if (p.fail_one_in > 0 && ++runs % p.fail_one_in == 0) end = run_end::failed;
    pthread_mutex_lock(&p.lock);
    if (end == run_end::full) {
      s.pos = pos;
      s.state = chunk_state::partial;
      pthread_cond_broadcast(&p.oldest);
      while (s.state == chunk_state::partial && !s.abandon && !p.stop && !p.retire)
        pthread_cond_wait(&p.resume, &p.lock);
      if (s.state == chunk_state::taken) {
        pthread_mutex_unlock(&p.lock);
        continue;
      }
    }
    s.end = end;
    s.pos = pos;
    s.state = chunk_state::done;
    pthread_cond_broadcast(&p.oldest);
    pthread_mutex_unlock(&p.lock);
    return;
  }
}

void* worker_main(void* arg) {
  pool& p = *static_cast<pool*>(arg);
  assembly_worker w;
  // A worker that cannot set up takes no chunk; its message is not the run's.
  msg_sink quiet{nullptr, 0, 0, false};
  msg_capture(&quiet);
  const bool ready = worker_init(w, p.rules, p.texts);
  msg_capture(nullptr);
  free(quiet.text);
  pthread_mutex_lock(&p.lock);
  if (!ready) p.retire = true;
  int runs = 0;
  while (!p.retire) {
    while (!p.stop && !p.retire && p.next_take == p.next_read) pthread_cond_wait(&p.work, &p.lock);
    if (p.stop || p.retire) break;
    slot& s = p.slots[p.next_take % p.nslots];
    p.next_take++;
    s.state = chunk_state::taken;
    pthread_mutex_unlock(&p.lock);
    run_chunk(p, w, s, runs);
    pthread_mutex_lock(&p.lock);
    if (s.end == run_end::failed) p.retire = true;
  }
  pthread_mutex_unlock(&p.lock);
  worker_release(w);
  return nullptr;
}

// The calling thread's side: its own worker for the chunks it assembles itself, the solution
// that a chunk ended inside, and the running totals.
struct writer_side {
  pool* p;
  pthread_t* ids;  // the workers still to join
  int started;
  out_writer* out;
  assembly_worker w;
  assembly_text text;
  pending_solution pending;
  bool carrying;  // a solution is pending
  int64_t count;
  uint64_t bytes_in, bytes_out;
};

// Ends every worker: each finishes or drops its chunk and frees its storage. The calling thread
// then assembles the chunks nobody took.
void retire_workers(writer_side& ws) {
  pool& p = *ws.p;
  pthread_mutex_lock(&p.lock);
  p.retire = true;
  pthread_cond_broadcast(&p.work);
  pthread_cond_broadcast(&p.resume);
  pthread_mutex_unlock(&p.lock);
  for (int t = 0; t < ws.started; t++) pthread_join(ws.ids[t], nullptr);
  ws.started = 0;
}

// Assembles s.in on the calling thread from pos, writing straight out; returns how it ended.
run_end assemble_here(writer_side& ws, slot& s, size_t& pos) {
  ws.w.text = &ws.text;
  for (;;) {
    const run_end end = assemble_text(ws.w, s.in, s.len, pos, ws.p->out_limit);
    ws.bytes_out += ws.text.out_len;
    commit_text(*ws.out, ws.text, ws.count);
    if (end != run_end::full) return end;
  }
}

// The oldest chunk from start when the worker's text for it cannot be used (or nobody took it):
// the pending solution is finished first, then the rest is assembled here.
run_end redo_chunk(writer_side& ws, slot& s, size_t start, size_t& pos) {
  pos = start;
  if (ws.carrying) {
    ws.w.text = &ws.text;
    const run_end end = continue_solution(ws.w, ws.pending, s.in, s.len, pos);
    ws.bytes_out += ws.text.out_len;
    commit_text(*ws.out, ws.text, ws.count);
    if (end != run_end::clean) return end;
    ws.carrying = false;
  }
  return assemble_here(ws, s, pos);
}

// Writes the oldest chunk out once it is done (or assembles it here); returns how its run ended
// and sets pos as run_end says.
run_end settle_oldest(writer_side& ws, slot& s, size_t& pos) {
  pool& p = *ws.p;
  pthread_mutex_lock(&p.lock);
  for (;;) {
    while (s.state == chunk_state::taken || (s.state == chunk_state::partial && s.abandon))
      pthread_cond_wait(&p.oldest, &p.lock);
    if (s.state == chunk_state::ready) {
      assert(p.next_take == p.next_commit);
      p.next_take++;
      s.state = chunk_state::taken;
      pthread_mutex_unlock(&p.lock);
      return redo_chunk(ws, s, 0, pos);
    }
    if (s.state == chunk_state::partial && !ws.carrying) {
      pthread_mutex_unlock(&p.lock);
      ws.bytes_out += s.text.out_len;
      commit_text(*ws.out, s.text, ws.count);
      pthread_mutex_lock(&p.lock);
      s.resume = s.pos;
      // A worker told to retire meanwhile has marked its chunk done; it is finished here then.
      if (s.state == chunk_state::partial) s.state = chunk_state::taken;
      pthread_cond_broadcast(&p.resume);
      continue;
    }
    if (s.state == chunk_state::partial) {
      s.abandon = true;
      pthread_cond_broadcast(&p.resume);
      continue;
    }
    break;  // done
  }
  pthread_mutex_unlock(&p.lock);
  // A worker that ran out of memory (or stopped for one that did) has its solutions assembled
  // again here, from the first one not yet written, once every worker has ended and freed its
  // storage: this thread has the one-thread run's, so only a failure here ends the run.
  if (s.end == run_end::failed) retire_workers(ws);
  if (ws.carrying || s.end == run_end::failed || s.end == run_end::full) {
    text_clear(s.text);
    return redo_chunk(ws, s, ws.carrying ? 0 : s.resume, pos);
  }
  ws.bytes_out += s.text.out_len;
  commit_text(*ws.out, s.text, ws.count);
  pos = s.pos;
  return s.end;
}

// Bytes per chunk: about eight chunks per thread, fewer when the text per input byte would
// overflow out_limit.
size_t chunk_target(const writer_side& ws, long file_size, int threads) {
  size_t target = file_size > 0 ? static_cast<size_t>(file_size) / (8 * static_cast<size_t>(threads))
                                : parallel_sizes.chunk_max;
  if (ws.bytes_in > 0 && ws.bytes_out > ws.bytes_in) {
    const size_t by_output = parallel_sizes.out_limit / 2 / (ws.bytes_out / ws.bytes_in + 1);
    if (by_output < target) target = by_output;
  }
  if (target < parallel_sizes.chunk_min) target = parallel_sizes.chunk_min;
  if (target > parallel_sizes.chunk_max) target = parallel_sizes.chunk_max;
  return target;
}

// The calling thread's loop: hand out chunks while slots are free, write the oldest in order.
// Returns the count, or -1 after a failure.
int64_t drive(pool& p, writer_side& ws, chunk_reader& r, long file_size, int threads) {
  for (;;) {
    while (!r.eof && p.next_read - p.next_commit < p.nslots) {
      r.target = chunk_target(ws, file_size, threads);
      slot& s = p.slots[p.next_read % p.nslots];
      const int got = read_chunk(r, s);
      if (got < 0) return -1;
      if (got == 0) break;
      pthread_mutex_lock(&p.lock);
      s.state = chunk_state::ready;
      s.resume = 0;
      s.abandon = false;
      p.next_read++;
      pthread_cond_signal(&p.work);
      pthread_mutex_unlock(&p.lock);
    }
    if (p.next_commit == p.next_read) return ws.count;  // the file ended (inside a solution or not)
    slot& s = p.slots[p.next_commit % p.nslots];
    ws.bytes_in += s.len;
    size_t pos = 0;
    const run_end end = settle_oldest(ws, s, pos);
    pthread_mutex_lock(&p.lock);
    s.state = chunk_state::free;
    p.next_commit++;
    pthread_mutex_unlock(&p.lock);
    if (end == run_end::failed) return -1;
    if (end == run_end::stopped) return ws.count;
    if (end == run_end::tail && !ws.carrying) {
      // Read the cut solution's first numbers now; the next chunk goes on with them. (While
      // carrying, continue_solution has already taken this chunk's numbers.)
      ws.pending = pending_solution{false, 0, 0};
      ws.w.text = &ws.text;
      size_t at = pos;
      const run_end cut = continue_solution(ws.w, ws.pending, s.in, s.len, at);
      assert(cut == run_end::tail);
      (void)cut;
      ws.carrying = true;
    }
  }
}

}  // namespace

int64_t assemble_parallel(FILE* solution, out_writer& out, const assembly_rules& rules,
                          int threads, int* X, int* S, int* Y, token_scanner* in,
                          const solution_follow* follow) {
  struct stat st;
  // A file that still grows has no size to plan by yet: its chunks take the largest size.
  const long file_size = !follow && fstat(fileno(solution), &st) == 0 && S_ISREG(st.st_mode)
                             ? static_cast<long>(st.st_size)
                             : 0;
  pool p{};
  pthread_mutex_init(&p.lock, nullptr);
  pthread_cond_init(&p.work, nullptr);
  pthread_cond_init(&p.oldest, nullptr);
  pthread_cond_init(&p.resume, nullptr);
  p.nslots = 2 * static_cast<uint64_t>(threads);
  p.rules = rules;
  p.texts = writer_texts(out);
  p.out_limit = parallel_sizes.out_limit;
  p.fail_one_in = parallel_sizes.fail_one_in;
  writer_side ws{};
  ws.p = &p;
  ws.out = &out;
  chunk_reader r{solution, nullptr, 0, 0, false, parallel_sizes.chunk_min, follow};
  int64_t count = -1;
  p.slots = alloc_zeroed_of<slot>(p.nslots);
  pthread_t* ids = p.slots ? alloc_of<pthread_t>(static_cast<size_t>(threads)) : nullptr;
  // The workers' calls are shallow; a small stack leaves the address space to the data.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, worker_stack_bytes);
  worker_borrow_globals(ws.w, rules, out, X, S, Y, in);
  ws.ids = ids;
  if (ids) {
    for (int t = 0; t < threads; t++) {
      if (pthread_create(&ids[ws.started], &attr, worker_main, &p) != 0) break;
      ws.started++;
    }
    count = drive(p, ws, r, file_size, threads);
  }
  pthread_mutex_lock(&p.lock);
  p.stop = true;
  pthread_cond_broadcast(&p.work);
  pthread_cond_broadcast(&p.resume);
  pthread_mutex_unlock(&p.lock);
  for (int t = 0; t < ws.started; t++) pthread_join(ids[t], nullptr);
  pthread_attr_destroy(&attr);
  if (p.slots) {
    for (uint64_t i = 0; i < p.nslots; i++) {
      free(p.slots[i].in);
      text_release(p.slots[i].text);
    }
  }
  free(p.slots);
  free(ids);
  free(r.rest);
  worker_return_globals(ws.w);
  text_release(ws.text);
  pthread_cond_destroy(&p.resume);
  pthread_cond_destroy(&p.oldest);
  pthread_cond_destroy(&p.work);
  pthread_mutex_destroy(&p.lock);
  return count;
}
