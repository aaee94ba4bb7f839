// The library's way into the miner, internal to the library: one mining run over a Dataset in
// this process, its solutions handed to a callback. closed_itemsets is this call; maximal_bicliques
// builds on it.
#pragma once
#include <exception>
#include <cstdint>
#include <functional>
#include <mutex>

#include "bicliques/bicliques.hpp"

namespace bicliques {
namespace engine {

// One run: thresholds as the programs' words give them (the swap rule of data type 1 is applied
// here, as ORXnew applies it), the data type (ORXnew's second word: 1 for graph data), the thread
// count as Options::threads, and the stop callback or none.
struct Mining {
  int64_t min_support = 1;
  int64_t min_size = 1;
  int data_type = 0;
  int threads = 0;
  const std::function<bool()>* stop = nullptr;
};

// The lock that makes runs in one process take turns. mine takes it; a caller that keeps state of
// its own between runs (or around one) may hold it too: it is recursive.
std::recursive_mutex& engine_mutex();

// Mines data as `ORXnew FILE data_type min_support min_size OUT` mines the rows file of data, and
// calls visit for every line of its solution file, in order, on one thread at a time (the items
// as numbers of data.items, in the line's order; the support); returns the number visited. Stops
// soon after visit returns false or *stop true, and returns the number visited then. stop is
// called on the calling thread only, at least every 100 ms while the search runs.
// Throws Error with the programs' message (bad thresholds or thread count, malformed offsets, a
// number out of range), std::bad_alloc when memory runs out (its what() is the programs' message
// where there is one), and Error for a visitor or stop that throws, with its exception nested
// (std::rethrow_if_nested); Error and std::bad_alloc from them pass unchanged. Nothing of the run
// is left behind in any case. A call from inside a running call's visitor throws Error.
int64_t mine(const Dataset& data, const Mining& mining, const ItemsetVisitor& visit);

// Receives the solutions as the stream of native ints [n][item 1] .. [item n][support], one such
// record per solution, in pieces cut anywhere, in order, one call at a time. False: no more.
using RecordStream = std::function<bool(const char* data, size_t len)>;

// mine with the records handed on undecoded, for a caller that decodes them on threads of its
// own; returns 0. On several threads the pieces come on a thread that only relays them, while
// the search goes on.
int64_t mine_stream(const Dataset& data, const Mining& mining, const RecordStream& stream);

// Marks the calling thread, while it lives, as one that runs the visitor of the running call: a
// call of the library from there is refused, as from the engine's own visitor thread.
class CallbackThread {
 public:
  CallbackThread();
  ~CallbackThread();
  CallbackThread(const CallbackThread&) = delete;
  CallbackThread& operator=(const CallbackThread&) = delete;
};

// Whether the calling thread runs a visitor of a running call (where a new call would wait for
// the running one forever).
bool in_visitor();

// Whether the running call, or the latest one once it has returned, was told to end (its stop
// said so, or its visitor refused or threw): a caller that delivers many solutions at once asks
// between them, on any thread, until the next call starts.
bool ending();

// Rethrows what a visitor, note or stop (from) threw: Error and std::bad_alloc as they are,
// anything else as an Error ("FROM failed: " and its what()) with it nested.
[[noreturn]] void throw_callback_error(std::exception_ptr e, const char* from);

}  // namespace engine
}  // namespace bicliques
