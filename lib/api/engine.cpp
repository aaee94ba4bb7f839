// One mining run of the library: the miner's program-wide state is set up from a Dataset, the
// search runs with its failures thrown rather than printed (containers/msg.h), its output as
// records decoded straight to the visitor (output/output.h), and a stop clock that makes the
// search poll (search/poll.h); every way out ends in ORX_release, which leaves the state as a
// fresh process has it. Runs take turns through one process-wide lock.
#include "api/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "containers/msg.h"
#include "loading/load_par.h"
#include "miner/orx.h"
#include "miner/state.h"
#include "output/output.h"
#include "search/poll.h"
#include "threads/parallel.h"

namespace bicliques {
namespace engine {

namespace {

// Names the data in the miner's messages, where the programs name the data file.
const char* const kDataName = "(dataset)";
// How often the stop callback is asked while the search runs: well inside the 100 ms promised,
// with room for the work between two poll points.
constexpr std::chrono::milliseconds kStopTick{20};

// std::bad_alloc with the miner's message, for a caller that shows it.
class MemoryError : public std::bad_alloc {
 public:
  explicit MemoryError(const std::string& text) : text_(text) {}
  const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;  // holds the text, copied without allocating
};

// The run in progress (one at a time, under the lock). ended: the search is to end (stop said
// so, the visitor refused or threw). error: the first exception of the visitor or of stop, and
// which of them threw it.
struct Run {
  const ItemsetVisitor* visit = nullptr;
  const RecordStream* stream = nullptr;  // instead of visit
  const std::function<bool()>* stop = nullptr;
  std::thread::id caller;
  int64_t visited = 0;
  std::atomic<bool> ended{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  const char* error_from = "";
};
Run* current = nullptr;

// Set on a thread while it runs a callback of the run: a call from there is refused before it
// would wait for the lock (the visitor may run on a search thread while the caller holds it).
thread_local bool in_callback = false;
struct InCallback {
  InCallback() { in_callback = true; }
  ~InCallback() { in_callback = false; }
};

// Whether the latest run has been told to end: unlike the Run, it outlives the run, for threads
// of a caller that deliver its solutions after it (see ending()). Reset as each run starts.
std::atomic<bool> latest_ended{false};

// Makes every searching thread end at its next poll point: the calling thread's search through
// its poll flag, the search threads through the machinery.
void end_run(Run* run) {
  run->ended.store(true);
  latest_ended.store(true);
  ORX_poll_request();
  PAR_stop_search();
}

// Keeps the first exception of a callback and ends the run.
void fail_run(Run* run, std::exception_ptr e, const char* from) {
  {
    std::lock_guard<std::mutex> lock(run->error_mutex);
    if (!run->error) {
      run->error = e;
      run->error_from = from;
    }
  }
  end_run(run);
}

// The record receiver (see fprint_set_records): one solution to the visitor.
bool visit_record(void* ctx, const int* items, int n, int support) {
  Run* run = static_cast<Run*>(ctx);
  if (run->ended.load(std::memory_order_relaxed)) return false;
  try {
    InCallback mark;
    const bool go = (*run->visit)(items, static_cast<size_t>(n), support);
    run->visited++;
    if (!go) end_run(run);
    return go;
  } catch (...) {
    fail_run(run, std::current_exception(), "visitor");
    return false;
  }
}

// The stream receiver (see fprint_set_record_stream): a piece of the stream to the caller's.
bool stream_records(void* ctx, const char* data, size_t len) {
  Run* run = static_cast<Run*>(ctx);
  if (run->ended.load(std::memory_order_relaxed)) return false;
  try {
    InCallback mark;
    const bool go = (*run->stream)(data, len);
    if (!go) end_run(run);
    return go;
  } catch (...) {
    fail_run(run, std::current_exception(), "visitor");
    return false;
  }
}

// Asks the stop callback, on the calling thread only; true when the run is to end.
bool ask_stop(Run* run) {
  if (!run->stop || std::this_thread::get_id() != run->caller) return false;
  try {
    InCallback mark;
    if ((*run->stop)()) end_run(run);
  } catch (...) {
    fail_run(run, std::current_exception(), "stop");
  }
  return run->ended.load();
}

// The poll hook of the unguided search (search/poll.h).
void poll_hook() {
  Run* run = current;
  if (run->ended.load() || ask_stop(run)) throw ORX_STOPPED{};
}

// What the calling thread runs while it waits for the search threads.
void wait_hook() { ask_stop(current); }

// Requests a poll every kStopTick while it lives, so that the searching thread asks stop; joined
// before the run ends.
class StopClock {
 public:
  explicit StopClock(bool wanted) {
    if (wanted) thread_ = std::thread([this] { tick(); });
  }
  ~StopClock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  StopClock(const StopClock&) = delete;
  StopClock& operator=(const StopClock&) = delete;

 private:
  void tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!cv_.wait_for(lock, kStopTick, [this] { return over_; })) ORX_poll_request();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread thread_;
};

// The thread count of a run; refuses a negative one with ORXnew's message for ORX_THREADS.
int settle_threads(int threads) {
  if (threads < 0) {
    throw Error("ORX_init:ORX_THREADS is not a positive number " + std::to_string(threads));
  }
  if (threads == 0) return PAR_affinity_threads();
  return std::min(threads, PAR_THREADS_MAX);
}

// A threshold as ORXnew reads its word: at least 1 here, larger values count as the largest int.
int settle_threshold(int64_t value) {
  if (value < 1) throw Error("Please specify a native number for the minimum support threshold");
  return static_cast<int>(std::min<int64_t>(value, INT_MAX));
}

// offsets must describe items: empty (no row) or starting at 0, never decreasing and ending at
// the number of items.
void check_dataset(const Dataset& data) {
  const std::vector<int64_t>& at = data.offsets;
  bool ok = at.empty() ? data.items.empty() : at.front() == 0;
  for (size_t r = 1; ok && r < at.size(); r++) ok = at[r - 1] <= at[r];
  if (ok && !at.empty()) ok = at.back() == static_cast<int64_t>(data.items.size());
  if (!ok) {
    throw Error("Dataset: offsets must start at 0, never decrease and end at the number of items");
  }
}

// The settings a run changes beyond what ORX_release resets, given back as it ends.
class Settings {
 public:
  Settings() : threads_(PAR_thread_count()), load_threads_(TRSACT_threads) {
    MSG_set_throwing(true);
    ORX_set_poll_hook(poll_hook);
    PAR_set_wait_hook(wait_hook);
    PAR_clear_stop();
  }
  ~Settings() {
    PAR_clear_stop();
    PAR_set_wait_hook(nullptr);
    ORX_set_poll_hook(nullptr);
    ORX_poll_line.due.store(false);
    MSG_set_throwing(false);
    PAR_set_thread_count(threads_);
    TRSACT_threads = load_threads_;
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

 private:
  int threads_;
  int load_threads_;
};

// The run proper, under the lock and the settings; throws what the miner throws.
void run_search(const Dataset& data, const Mining& mining, int threads, Run* run) {
  const int min_sup = settle_threshold(mining.min_support);
  const int min_size = settle_threshold(mining.min_size);
  PAR_set_thread_count(threads);
  TRSACT_threads = threads;
  const long long rows = data.offsets.empty() ? 0 : static_cast<long long>(data.offsets.size()) - 1;
  static_assert(sizeof(long long) == sizeof(int64_t) && sizeof(int) == sizeof(int32_t),
                "the Dataset's arrays are handed to the loader as they are");
  const long long* offsets = reinterpret_cast<const long long*>(data.offsets.data());
  if (!ORX_init_rows(offsets, rows, data.items.data(), mining.data_type, min_sup, min_size,
                     kDataName)) {
    return;  // no transaction: no solution
  }
  if (run->stream) {
    fprint_set_record_stream(stream_records, run);
  } else {
    fprint_set_records(visit_record, run, ORX_nitems);
  }
  // With threads, a visitor on the head's holder would hold up every search thread behind it.
  if (threads > 1) fprint_relay_records();
  StopClock clock(run->stop != nullptr);
  if (ask_stop(run)) return;
  PAR_run_search();
  fprint_records_end(wait_hook);
}

}  // namespace

bool in_visitor() { return in_callback; }

CallbackThread::CallbackThread() { in_callback = true; }
CallbackThread::~CallbackThread() { in_callback = false; }

bool ending() { return latest_ended.load(std::memory_order_relaxed); }

// Rethrows what a callback threw: Error and std::bad_alloc as they are, anything else as an
// Error with it nested.
[[noreturn]] void throw_callback_error(std::exception_ptr e, const char* from) {
  try {
    std::rethrow_exception(e);
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& x) {
    std::throw_with_nested(Error(std::string(from) + " failed: " + x.what()));
  } catch (...) {
    std::throw_with_nested(Error(std::string(from) + " failed"));
  }
}

std::recursive_mutex& engine_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

namespace {

// mine and mine_stream: run has its visitor or its stream set.
int64_t mine_run(const Dataset& data, const Mining& mining, Run& run) {
  if (in_callback) throw Error("closed_itemsets: called from a visitor of a running call");
  std::lock_guard<std::recursive_mutex> lock(engine_mutex());
  if (current) throw Error("closed_itemsets: called from a visitor of a running call");
  const int threads = settle_threads(mining.threads);
  check_dataset(data);
  run.stop = mining.stop && *mining.stop ? mining.stop : nullptr;
  run.caller = std::this_thread::get_id();
  bool memory = false;
  std::string failure;
  std::exception_ptr other;
  latest_ended.store(false);
  current = &run;
  {
    Settings settings;
    try {
      run_search(data, mining, threads, &run);
    } catch (const ORX_STOPPED&) {
      // Stopped on purpose, or for a callback's exception, which follows below.
    } catch (MSG_FAILURE& f) {
      memory = f.memory;
      failure.swap(f.text);
    } catch (...) {
      other = std::current_exception();
    }
    ORX_release();
  }
  current = nullptr;
  if (run.error) throw_callback_error(run.error, run.error_from);
  if (other) std::rethrow_exception(other);
  if (memory) throw MemoryError(failure);
  if (!failure.empty()) throw Error(failure);
  return run.visited;
}

}  // namespace

// A call from a visitor is refused as such (in mine_run) before a missing visitor is.
int64_t mine(const Dataset& data, const Mining& mining, const ItemsetVisitor& visit) {
  if (!visit && !in_callback) throw Error("closed_itemsets: no visitor");
  Run run;
  run.visit = &visit;
  return mine_run(data, mining, run);
}

int64_t mine_stream(const Dataset& data, const Mining& mining, const RecordStream& stream) {
  if (!stream && !in_callback) throw Error("closed_itemsets: no visitor");
  Run run;
  run.stream = &stream;
  return mine_run(data, mining, run);
}

}  // namespace engine
}  // namespace bicliques
