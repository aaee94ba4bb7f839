// The assembly pool: chunks of closed itemsets assembled on worker threads, delivered in order.
// Shared read-only by the workers: the lists, the list order and the bit matrix (settled before
// the pool starts). Per worker: its cache, hit counters and buffers (an assembly_worker) and its
// captured messages. A chunk belongs to the producer while it fills, to one worker while it is
// assembled and to the delivery thread while it is delivered (to the thread that finishes, when
// no worker was started); its state, the spare chunks and the pool's flags change under the
// pool's lock.
#include "api/assembly_pool.h"

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "api/driver_text.h"
#include "api/engine.h"

namespace bicliques::detail {

pool_tuning pool_sizes = pool_defaults;

void hand_notes(const NoteVisitor& note, const std::string& text) {
  if (!note) return;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    note(text.substr(from, to - from));
    from = to + 1;
  }
}

// The itemsets of a chunk are records [n][item 1] .. [item n][support] one after another in
// recs, nrecs of them once the chunk is handed on (while it fills, recs may end with the start of
// one more). Once assembled, itemset i has the size of its partner set (-1: no biclique), the
// partner set rows[row_end[i - 1] .. row_end[i]) (from 0 for i = 0; mapped back to items on the
// transposed side) and the notes notes[note_end[i - 1] .. note_end[i]) made before its biclique.
struct pool_chunk {
  enum class state { filling, queued, working, done };
  std::vector<int32_t> recs;
  size_t nrecs = 0;
  std::vector<int> size;
  std::vector<int32_t> rows;
  std::vector<size_t> row_end;
  std::string notes;
  std::vector<size_t> note_end;
  state st = state::filling;
  bool out_of_memory = false;

  void clear() {
    recs.clear();
    nrecs = 0;
    size.clear();
    rows.clear();
    row_end.clear();
    notes.clear();
    note_end.clear();
    st = state::filling;
    out_of_memory = false;
  }
};

namespace {

// Assembles every itemset of c on w; out_of_memory is set instead of throwing.
void assemble_chunk(assembly_worker& w, pool_chunk& c, const std::vector<int32_t>* item_of_row) {
  try {
    message_capture capture;
    size_t at = 0;
    for (size_t i = 0; i < c.nrecs; i++) {
      const int n = c.recs[at];
      const int m = assemble_solution(w, c.recs.data() + at + 1, n, c.recs[at + 1 + static_cast<size_t>(n)]);
      at += static_cast<size_t>(n) + 2;
      if (m == -2 || capture.lost()) {
        c.out_of_memory = true;
        return;
      }
      if (!capture.empty()) {
        c.notes += capture.text();
        capture.clear();
      }
      c.note_end.push_back(c.notes.size());
      c.size.push_back(m);
      for (int k = 0; k < m; k++) c.rows.push_back(item_of_row ? (*item_of_row)[w.Y[k]] : w.Y[k]);
      c.row_end.push_back(c.rows.size());
    }
  } catch (const std::bad_alloc&) {
    c.out_of_memory = true;
  }
}

}  // namespace

assembly_pool::assembly_pool(int threads, const assembly_rules& rules,
                             assembly_worker& first_worker, const result_sink& sink)
    : threads_(threads), rules_(rules), first_worker_(first_worker), sink_(sink),
      filling_(new pool_chunk) {}

assembly_pool::~assembly_pool() { close(); }

void assembly_pool::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  halt_.store(true);
  work_ready_.notify_all();
  chunk_done_.notify_all();
  for (std::thread& t : pool_) t.join();
  pool_.clear();
  if (deliverer_.joinable()) deliverer_.join();
  for (assembly_worker& w : workers_) worker_release(w);
  workers_.clear();
}

// Every worker's storage is made here, on the producer's thread, before any thread starts.
void assembly_pool::start_workers() {
  workers_.resize(static_cast<size_t>(threads_));
  message_capture capture;
  for (assembly_worker& w : workers_) {
    if (!worker_init(w, rules_, text_table{nullptr, nullptr, 0})) throw std::bad_alloc();
  }
  pool_.reserve(workers_.size());
  for (assembly_worker& w : workers_) pool_.emplace_back([this, &w] { work(w); });
  deliverer_ = std::thread([this] { deliver_all(); });
}

// The delivery thread: the chunks in order as they are done, until the last one (input_over_),
// a refusal, a failure or halt_. The producer waits for it only while too many are in flight.
void assembly_pool::deliver_all() {
  engine::CallbackThread mark;  // the visitor runs here
  for (;;) {
    std::unique_ptr<pool_chunk> head;
    {
      std::unique_lock<std::mutex> hold(lock_);
      chunk_done_.wait(hold, [&] {
        return halt_.load() || (flight_.empty() ? input_over_
                                                : flight_.front()->st == pool_chunk::state::done);
      });
      if (halt_.load() || flight_.empty()) break;
      head = std::move(flight_.front());
      flight_.pop_front();
    }
    delivered_.notify_all();
    bool go = false;
    try {
      go = deliver(*head);
    } catch (...) {
      delivery_failure_ = std::current_exception();
    }
    head->clear();
    std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(head));
    if (!go) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    delivery_over_ = true;
  }
  delivered_.notify_all();
}

void assembly_pool::work(assembly_worker& w) {
  for (;;) {
    pool_chunk* c = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // The first queued chunk: the one the delivery will wait for soonest.
      work_ready_.wait(hold, [&] {
        if (closing_) return true;
        for (const auto& f : flight_) {
          if (f->st == pool_chunk::state::queued) {
            c = f.get();
            return true;
          }
        }
        return false;
      });
      if (closing_) return;
      c->st = pool_chunk::state::working;
    }
    assemble_chunk(w, *c, sink_.item_of_row);
    {
      std::lock_guard<std::mutex> hold(lock_);
      c->st = pool_chunk::state::done;
    }
    chunk_done_.notify_all();
  }
}

std::unique_ptr<pool_chunk> assembly_pool::spare_chunk() {
  std::unique_ptr<pool_chunk> next;
  std::lock_guard<std::mutex> hold(lock_);
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  } else {
    next.reset(new pool_chunk);
  }
  return next;
}

void assembly_pool::submit(std::unique_ptr<pool_chunk> next) {
  if (pool_.empty()) start_workers();
  {
    std::lock_guard<std::mutex> hold(lock_);
    filling_->st = pool_chunk::state::queued;
    flight_.push_back(std::move(filling_));
  }
  filling_ = std::move(next);
  work_ready_.notify_one();
}

// Waits while more chunks are in flight than the bound allows. False once the delivery has
// ended early (the visitor refused or failed).
bool assembly_pool::wait_for_room() {
  const size_t bound = pool_sizes.chunks_per_thread * static_cast<size_t>(threads_);
  std::unique_lock<std::mutex> hold(lock_);
  delivered_.wait(hold, [&] { return delivery_over_ || flight_.size() <= bound; });
  return !delivery_over_;
}

// Waits until the delivery thread has delivered everything, asking stop every 20 ms (on this
// thread, the caller's); when stop says so, the delivery ends before its next biclique.
void assembly_pool::wait_delivered(const std::function<bool()>& stop) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    input_over_ = true;
  }
  chunk_done_.notify_all();
  std::unique_lock<std::mutex> hold(lock_);
  while (!delivered_.wait_for(hold, std::chrono::milliseconds(20), [&] { return delivery_over_; })) {
    if (!stop) continue;
    hold.unlock();
    const bool halt = stop();
    hold.lock();
    if (halt) {
      halt_.store(true);
      chunk_done_.notify_all();
    }
  }
}

bool assembly_pool::deliver(pool_chunk& c) {
  if (c.out_of_memory) throw std::bad_alloc();
  size_t at = 0, row_from = 0, note_from = 0;
  for (size_t i = 0; i < c.size.size(); i++) {
    if (c.note_end[i] > note_from) {
      hand_notes(*sink_.note, c.notes.substr(note_from, c.note_end[i] - note_from));
    }
    const size_t n = static_cast<size_t>(c.recs[at]);
    const int32_t* items = c.recs.data() + at + 1;
    const int32_t* rows = c.rows.data() + row_from;
    const size_t m = c.row_end[i] - row_from;
    at += n + 2;
    row_from = c.row_end[i];
    note_from = c.note_end[i];
    if (c.size[i] < 0) continue;
    if (halt_.load(std::memory_order_relaxed) || engine::ending()) return false;
    count_++;
    const bool go = sink_.item_of_row ? (*sink_.visit)(rows, m, items, n)
                                      : (*sink_.visit)(items, n, rows, m);
    if (!go) return false;
  }
  return true;
}

// Hands the filling chunk on once it holds enough whole records (handed tells), with the
// deliveries then due; the start of a record that has not come whole yet moves to the next
// chunk. False when the call is to end: a delivery said so.
bool assembly_pool::hand_on_if_full(bool& handed) {
  pool_chunk& c = *filling_;
  handed = c.nrecs > 0 && (c.nrecs >= pool_sizes.chunk_itemsets || scan_ >= pool_sizes.chunk_items);
  if (!handed) return true;
  std::unique_ptr<pool_chunk> next = spare_chunk();
  next->recs.assign(c.recs.begin() + static_cast<std::ptrdiff_t>(scan_), c.recs.end());
  c.recs.resize(scan_);
  scan_ = 0;
  submit(std::move(next));
  return wait_for_room();
}

bool assembly_pool::add(const int32_t* items, size_t n, int64_t support) {
  if (ended_) return false;
  try {
    std::vector<int32_t>& r = filling_->recs;
    r.push_back(static_cast<int32_t>(n));
    r.insert(r.end(), items, items + n);
    r.push_back(static_cast<int32_t>(support < INT32_MAX ? support : INT32_MAX));
    filling_->nrecs++;
    scan_ = r.size();
    bool handed;
    if (hand_on_if_full(handed)) return true;
  } catch (...) {
    failure_ = std::current_exception();
  }
  ended_ = true;
  return false;
}

bool assembly_pool::add_stream(const char* data, size_t len) {
  if (ended_) return false;
  try {
    // Whole ints to the records; the bytes of one that the piece cuts wait in partial_.
    std::vector<int32_t>& r = filling_->recs;
    while (len > 0 && partial_len_ > 0) {
      partial_[partial_len_++] = *data++;
      len--;
      if (partial_len_ == sizeof(int32_t)) {
        int32_t v;
        std::memcpy(&v, partial_, sizeof v);
        r.push_back(v);
        partial_len_ = 0;
      }
    }
    // Either the piece is used up or no int waits any more.
    if (len > 0) {
      const size_t ints = len / sizeof(int32_t);
      if (ints > 0) {
        const size_t old = r.size();
        r.resize(old + ints);
        std::memcpy(r.data() + old, data, ints * sizeof(int32_t));
      }
      partial_len_ = len - ints * sizeof(int32_t);
      std::memcpy(partial_, data + ints * sizeof(int32_t), partial_len_);
    }
    // Count the records that are whole now (scan_ is where the first that is not begins), and
    // hand the chunk on each time it is full.
    for (;;) {
      std::vector<int32_t>& recs = filling_->recs;
      bool whole = false;
      if (scan_ < recs.size()) {
        const int32_t n = recs[scan_];
        if (n < 0) throw std::logic_error("assembly_pool: a record of a negative size");
        whole = static_cast<size_t>(n) + 2 <= recs.size() - scan_;
        if (whole) {
          scan_ += static_cast<size_t>(n) + 2;
          filling_->nrecs++;
        }
      }
      bool handed;
      if (!hand_on_if_full(handed)) break;
      if (!whole && !handed) return true;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  ended_ = true;
  return false;
}

int64_t assembly_pool::finish(const std::function<bool()>& stop) {
  if (!ended_) {
    ended_ = true;
    try {
      // A record the stream did not complete (it was refused part way) is dropped.
      filling_->recs.resize(scan_);
      if (pool_.empty()) {
        // Everything fits one chunk: no thread is worth starting for it.
        if (filling_->nrecs > 0) {
          assemble_chunk(first_worker_, *filling_, sink_.item_of_row);
          deliver(*filling_);
        }
      } else {
        if (filling_->nrecs > 0) submit(spare_chunk());
        wait_delivered(stop);
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  close();
  if (failure_) std::rethrow_exception(failure_);
  if (delivery_failure_) std::rethrow_exception(delivery_failure_);
  return count_;
}

}  // namespace bicliques::detail
