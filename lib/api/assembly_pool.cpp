// The assembly pool: chunks of closed itemsets assembled on worker threads, delivered in order.
// Shared read-only by the workers: the lists, the list order and the bit matrix (settled before
// the pool starts). Per worker: its cache, hit counters and buffers (an assembly_worker) and its
// captured messages. A chunk belongs to the producer while it fills and while it is delivered,
// to one worker while it is assembled; its state changes under the pool's lock.
#include "api/assembly_pool.h"

#include <new>
#include <string>

#include "api/driver_text.h"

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

// Itemset i of a chunk: its items items[item_end[i - 1] .. item_end[i]) (from 0 for i = 0) and
// support; once assembled, the size of its partner set (-1: no biclique), the partner set
// rows[row_end[i - 1] .. row_end[i]) (mapped back to items on the transposed side) and the notes
// notes[note_end[i - 1] .. note_end[i]) made before its biclique.
struct pool_chunk {
  enum class state { filling, queued, working, done };
  std::vector<int32_t> items;
  std::vector<size_t> item_end;
  std::vector<int32_t> support;
  std::vector<int> size;
  std::vector<int32_t> rows;
  std::vector<size_t> row_end;
  std::string notes;
  std::vector<size_t> note_end;
  state st = state::filling;
  bool out_of_memory = false;

  void clear() {
    items.clear();
    item_end.clear();
    support.clear();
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
    size_t from = 0;
    for (size_t i = 0; i < c.item_end.size(); i++) {
      const int n = static_cast<int>(c.item_end[i] - from);
      const int m = assemble_solution(w, c.items.data() + from, n, c.support[i]);
      from = c.item_end[i];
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
  work_ready_.notify_all();
  for (std::thread& t : pool_) t.join();
  pool_.clear();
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

void assembly_pool::submit() {
  if (pool_.empty()) start_workers();
  std::unique_ptr<pool_chunk> next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  } else {
    next.reset(new pool_chunk);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    filling_->st = pool_chunk::state::queued;
    flight_.push_back(std::move(filling_));
  }
  filling_ = std::move(next);
  work_ready_.notify_one();
}

// Delivers the chunks at the head that are done; with all, waits for every chunk in flight,
// otherwise only while more chunks are in flight than the bound allows. False when the visitor
// said stop or stop did.
bool assembly_pool::deliver_ready(bool all, const std::function<bool()>* stop) {
  const size_t bound = pool_sizes.chunks_per_thread * static_cast<size_t>(threads_);
  for (;;) {
    std::unique_ptr<pool_chunk> head;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (flight_.empty()) return true;
      if (flight_.front()->st != pool_chunk::state::done) {
        if (!all && flight_.size() <= bound) return true;
        chunk_done_.wait(hold, [&] { return flight_.front()->st == pool_chunk::state::done; });
      }
      head = std::move(flight_.front());
      flight_.pop_front();
    }
    const bool go = deliver(*head);
    head->clear();
    spare_.push_back(std::move(head));
    if (!go) return false;
    if (stop && *stop && (*stop)()) return false;
  }
}

bool assembly_pool::deliver(pool_chunk& c) {
  if (c.out_of_memory) throw std::bad_alloc();
  size_t item_from = 0, row_from = 0, note_from = 0;
  for (size_t i = 0; i < c.size.size(); i++) {
    if (c.note_end[i] > note_from) {
      hand_notes(*sink_.note, c.notes.substr(note_from, c.note_end[i] - note_from));
    }
    const int32_t* items = c.items.data() + item_from;
    const size_t n = c.item_end[i] - item_from;
    const int32_t* rows = c.rows.data() + row_from;
    const size_t m = c.row_end[i] - row_from;
    item_from = c.item_end[i];
    row_from = c.row_end[i];
    note_from = c.note_end[i];
    if (c.size[i] < 0) continue;
    count_++;
    const bool go = sink_.item_of_row ? (*sink_.visit)(rows, m, items, n)
                                      : (*sink_.visit)(items, n, rows, m);
    if (!go) return false;
  }
  return true;
}

bool assembly_pool::add(const int32_t* items, size_t n, int64_t support) {
  if (ended_) return false;
  try {
    pool_chunk& c = *filling_;
    c.items.insert(c.items.end(), items, items + n);
    c.item_end.push_back(c.items.size());
    c.support.push_back(static_cast<int32_t>(support < INT32_MAX ? support : INT32_MAX));
    if (c.support.size() < pool_sizes.chunk_itemsets && c.items.size() < pool_sizes.chunk_items) {
      return true;
    }
    submit();
    if (deliver_ready(false, nullptr)) return true;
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
      if (filling_->support.empty()) {
        deliver_ready(true, &stop);
      } else if (pool_.empty()) {
        // Everything fits one chunk: no thread is worth starting for it.
        assemble_chunk(first_worker_, *filling_, sink_.item_of_row);
        deliver(*filling_);
      } else {
        submit();
        deliver_ready(true, &stop);
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  close();
  if (failure_) std::rethrow_exception(failure_);
  return count_;
}

}  // namespace bicliques::detail
