// Partner sets on several threads for closed itemsets that arrive one at a time in serial order.
// The itemsets are gathered into chunks; worker threads assemble whole chunks, each on a prefix
// cache of its own (a partner set does not depend on what the cache held before); the chunks'
// notes and bicliques leave in the order the itemsets came, on a delivery thread of the pool's
// (or, for a call whose itemsets fit one chunk, on the thread that finishes), so the visitor sees
// exactly the one-thread sequence while the itemsets keep coming.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "assembly/assembly.h"
#include "bicliques/bicliques.hpp"

namespace bicliques::detail {

// Sizes of the pool; only speed depends on them, and tests shrink them to make tiny chunks.
struct pool_tuning {
  size_t chunk_itemsets;     // a chunk is handed to the workers at this many itemsets ...
  size_t chunk_items;        // ... or once its records take this many ints, whichever is first
  size_t chunks_per_thread;  // chunks in flight per worker; the producer waits beyond that
};
extern pool_tuning pool_sizes;
constexpr pool_tuning pool_defaults = {4096, size_t{1} << 16, 4};

// Where the pool's results go, shared with the one-thread path.
struct result_sink {
  const BicliqueVisitor* visit;
  const NoteVisitor* note;                  // may be empty
  const std::vector<int32_t>* item_of_row;  // transposed side: visit (items of rows, row set)
};

// Hands every line of text to note, when it is set.
void hand_notes(const NoteVisitor& note, const std::string& text);

struct pool_chunk;

class assembly_pool {
 public:
  // Needs the lists built and settle_list_order run. The workers (threads of them) start with
  // the first full chunk; a call whose itemsets fit one chunk assembles it on first_worker, the
  // caller's, when it finishes.
  assembly_pool(int threads, const assembly_rules& rules, assembly_worker& first_worker,
                const result_sink& sink);
  // Stops and joins the workers; what was not delivered is dropped.
  ~assembly_pool();
  assembly_pool(const assembly_pool&) = delete;
  assembly_pool& operator=(const assembly_pool&) = delete;

  // Takes one itemset and delivers the chunks that are done. False when the call is to end: the
  // visitor said so, or something failed (thrown by finish).
  bool add(const int32_t* items, size_t n, int64_t support);
  // Takes the next piece of a record stream (engine::RecordStream), cut anywhere; the itemsets
  // of its whole records as add takes them.
  bool add_stream(const char* data, size_t len);
  // Delivers everything still in flight, in order, unless stop says otherwise between chunks;
  // returns the number of bicliques visited. Rethrows what failed in add or in a worker.
  int64_t finish(const std::function<bool()>& stop);

 private:
  void start_workers();
  bool hand_on_if_full(bool& handed);
  std::unique_ptr<pool_chunk> spare_chunk();
  void submit(std::unique_ptr<pool_chunk> next);
  bool wait_for_room();
  void wait_delivered(const std::function<bool()>& stop);
  void deliver_all();
  bool deliver(pool_chunk& c);
  void work(assembly_worker& w);
  void close();

  int threads_;
  assembly_rules rules_;
  assembly_worker& first_worker_;
  result_sink sink_;
  int64_t count_ = 0;    // the delivery's, read once it has ended
  bool ended_ = false;  // no itemset is taken any more
  std::exception_ptr failure_;           // the producer's
  std::exception_ptr delivery_failure_;  // the delivery thread's, read once it has ended
  std::unique_ptr<pool_chunk> filling_;
  size_t scan_ = 0;  // filling_->recs[0, scan_) are its whole records
  char partial_[sizeof(int32_t)] = {};  // the bytes of an int that a stream's piece cut
  size_t partial_len_ = 0;
  std::vector<std::unique_ptr<pool_chunk>> spare_;  // delivered chunks, their storage kept

  std::mutex lock_;  // guards flight_, spare_, the chunks' states and the flags below
  std::condition_variable work_ready_, chunk_done_, delivered_;
  std::deque<std::unique_ptr<pool_chunk>> flight_;  // handed to the workers, in serial order
  bool closing_ = false;
  bool input_over_ = false;     // every chunk has been handed on
  bool delivery_over_ = false;  // the delivery thread has ended
  std::atomic<bool> halt_{false};  // the delivery ends before its next biclique
  std::thread deliverer_;
  std::vector<assembly_worker> workers_;
  std::vector<std::thread> pool_;
};

}  // namespace bicliques::detail
