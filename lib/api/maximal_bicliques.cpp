// bicliques::maximal_bicliques: bicdriver's assembly in process. The driver's two passes build
// its lists from the Dataset's rows, as they would from the data file the rows stand for; each
// closed itemset of the miner's engine then gets its partner set from the driver's prefix cache,
// under the driver's thresholds and skip and mirror rules, and goes to the visitor as bicdriver
// would write it. The transposed side mines the transposed rows and exchanges the two sides, as
// bicdriver --transpose does.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <new>
#include <string>
#include <vector>

#include "api/assemble.h"
#include "api/assembly_pool.h"
#include "api/driver_text.h"
#include "api/engine.h"
#include "assembly/assembly.h"
#include "assembly/reader.h"
#include "assembly/threads.h"
#include "assembly/transpose.h"
#include "bicliques/bicliques.hpp"

namespace bicliques::detail {
namespace {

// The assembly's lists, cache and bit matrix are program-wide state: one call at a time, under
// the engine's lock (so that every call of the library takes turns), and none from inside a
// visitor of a running one. Read and written under the lock.
bool assembly_running = false;

// The name the passes give the rows in their messages.
constexpr const char* rows_name = "dataset";

// A threshold as the programs take it: clamped to the int range.
int clamp_threshold(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Throws Error for thresholds below 1, a negative thread count, and rows that break the
// Dataset's invariants or that the miner could not number (an item below 0 or of 2147483647,
// more rows than its records count), with the texts closed_itemsets gives for the same, before
// the assembly touches any of it.
void check_arguments(const Dataset& data, const Options& options) {
  if (options.min_support < 1 || options.min_size < 1) {
    throw Error(driver_message([] { msg_threshold(); }));
  }
  if (options.threads < 0) {
    throw Error("ORX_init:ORX_THREADS is not a positive number " +
                std::to_string(options.threads));
  }
  const std::vector<int64_t>& off = data.offsets;
  bool ok = off.empty() ? data.items.empty() : off.front() == 0;
  for (size_t r = 1; ok && r < off.size(); r++) ok = off[r - 1] <= off[r];
  if (ok && !off.empty()) ok = off.back() == static_cast<int64_t>(data.items.size());
  if (!ok) {
    throw Error("Dataset: offsets must start at 0, never decrease and end at the number of items");
  }
  bool in_range = off.size() < static_cast<size_t>(INT_MAX - 3);
  for (size_t e = 0; in_range && e < data.items.size(); e++) {
    in_range = data.items[e] >= 0 && data.items[e] < INT_MAX;
  }
  if (!in_range) throw Error("TRSACT_file_count:number out of range (dataset)");
}

// The rows of data as the passes read them.
data_rows rows_of(const Dataset& data) {
  return data_rows{data.offsets.data(), data.items.data(),
                   data.offsets.empty() ? 0 : data.offsets.size() - 1};
}

// Turns what the calling thread's capture holds after a failed step into an exception: the
// driver's memory message is std::bad_alloc, any other text an Error.
[[noreturn]] void throw_captured(const message_capture& capture) {
  const std::string said = without_line_end(capture.text());
  if (capture.lost() || said.empty() || said == driver_message([] { msg_out_of_memory(); })) {
    throw std::bad_alloc();
  }
  throw Error(said);
}

// Releases the lists, the cache, the bit matrix and the worker however the call ends.
struct assembly_state {
  assembly_worker worker{};
  bool have_worker = false;
  assembly_state() = default;
  assembly_state(const assembly_state&) = delete;
  assembly_state& operator=(const assembly_state&) = delete;
  ~assembly_state() {
    if (have_worker) worker_release(worker);
    free_lists();
    release_levels();
  }
};

// The two passes of the mode over rows, then the worker's cache and buffers, as post_process and
// the assembly make them. Throws on failure (only memory can fail on rows in memory).
void prepare(assembly_state& st, const data_rows& rows, const assembly_rules& rules,
             int nmin_sup, int nmin_size) {
  message_capture capture;
  const data_source source{rows_name, &rows};
  counts_table counts{nullptr, 0};
  bool ok;
  if (rules.graph) {
    ok = count_rows(source, counts) &&
         build_row_lists(source, rules.sup_bound, rules.size_bound, counts);
  } else {
    ok = count_items(source, nmin_size, counts) &&
         build_item_lists(source, nmin_sup, nmin_size, counts);
  }
  free_counts(counts);
  if (ok) {
    st.have_worker = true;
    ok = worker_init(st.worker, rules, text_table{nullptr, nullptr, 0});
  }
  if (!ok) throw_captured(capture);
  settle_list_order();
}

// The transposed rows: row w lists, ascending and each once, the rows of the data that hold the
// w-th smallest of its distinct items, item_of_row[w]. Items that occur nowhere get no row:
// a row without items changes no closed itemset, no support and no order.
struct transposed_data {
  Dataset data;
  std::vector<int32_t> item_of_row;
};

// The index of x among the ascending distinct items.
size_t index_of(const std::vector<int32_t>& distinct, int32_t x) {
  return static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), x) -
                             distinct.begin());
}

std::vector<int32_t> distinct_items(const Dataset& data) {
  std::vector<int32_t> distinct(data.items);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return distinct;
}

transposed_data transpose(const Dataset& data, std::vector<int32_t> distinct) {
  transposed_data t;
  const size_t nrows = rows_of(data).nrows, k = distinct.size();
  std::vector<int64_t> last_row(k, -1);  // the last row counted for each item: a repeat is not
  t.data.offsets.assign(k + 1, 0);
  for (size_t r = 0; r < nrows; r++) {
    for (int64_t e = data.offsets[r]; e < data.offsets[r + 1]; e++) {
      const size_t w = index_of(distinct, data.items[static_cast<size_t>(e)]);
      if (last_row[w] == static_cast<int64_t>(r)) continue;
      last_row[w] = static_cast<int64_t>(r);
      t.data.offsets[w + 1]++;
    }
  }
  for (size_t w = 0; w < k; w++) t.data.offsets[w + 1] += t.data.offsets[w];
  t.data.items.resize(static_cast<size_t>(t.data.offsets[k]));
  std::vector<int64_t> fill(t.data.offsets.begin(), t.data.offsets.end() - 1);
  // Rows come in ascending order, so every item's row list fills ascending.
  std::fill(last_row.begin(), last_row.end(), -1);
  for (size_t r = 0; r < nrows; r++) {
    for (int64_t e = data.offsets[r]; e < data.offsets[r + 1]; e++) {
      const size_t w = index_of(distinct, data.items[static_cast<size_t>(e)]);
      if (last_row[w] == static_cast<int64_t>(r)) continue;
      last_row[w] = static_cast<int64_t>(r);
      t.data.items[static_cast<size_t>(fill[w]++)] = static_cast<int32_t>(r);
    }
  }
  t.item_of_row = std::move(distinct);
  return t;
}

// The costs of the two sides as the driver's automatic choice counts them in its pass over the
// data file, giving up as it does at a number far above the numbers read before it. by_rank
// numbers every item by its rank among the distinct items, as an edge list's converted file
// numbers its right ids.
side_costs costs_of(const Dataset& data, const std::vector<int32_t>& distinct, bool by_rank) {
  side_costs costs{0, 0, 0, 0, false};
  constexpr size_t dense_floor = size_t{1} << 20;  // as in the driver's pass
  std::vector<int> count_of_item;
  size_t nnumbers = 0;
  int64_t largest = -1;
  const size_t nrows = rows_of(data).nrows;
  for (size_t r = 0; r < nrows; r++) {
    const int64_t from = data.offsets[r], len = data.offsets[r + 1] - from;
    costs.rows += static_cast<double>(len) * static_cast<double>(len);
    for (int64_t k = 0; k < len; k++) {
      const int32_t item = data.items[static_cast<size_t>(from + k)];
      const size_t x = by_rank ? index_of(distinct, item) : static_cast<size_t>(item);
      const size_t need = x + 1;
      if (need > count_of_item.size()) {
        if (need > dense_floor && need > 4 * (nnumbers + static_cast<size_t>(k))) {
          costs.sparse = true;
          return costs;
        }
        count_of_item.resize(std::max(2 * count_of_item.size(), need), 0);
      }
      count_of_item[x]++;
      largest = std::max(largest, static_cast<int64_t>(x));
    }
    nnumbers += static_cast<size_t>(len);
  }
  costs.items_listed = largest + 1;
  for (int64_t x = 0; x <= largest; x++) {
    const double c = count_of_item[static_cast<size_t>(x)];
    costs.items += c * c;
    costs.items_present += c > 0;
  }
  return costs;
}

// The one-thread path's state: the worker, where results go, and what ended the call early.
struct serial_state {
  assembly_worker* worker;
  result_sink sink;
  std::vector<int32_t> mapped;  // the transposed side's items, mapped back
  int64_t count = 0;
  std::exception_ptr failure;
};

// One closed itemset on the engine's visitor thread: its notes, then its biclique if any, to the
// visitors. False ends the mining: the visitor said so, or something failed (kept in st.failure
// and thrown once the engine has returned).
bool on_itemset(serial_state& st, const int32_t* items, size_t n, int64_t support) {
  if (st.failure) return false;
  try {
    int m;
    std::string said;
    {
      message_capture capture;
      m = assemble_solution(*st.worker, items, static_cast<int>(n),
                            static_cast<int>(std::min<int64_t>(support, INT_MAX)));
      if (capture.lost() || m == -2) throw std::bad_alloc();
      if (!capture.empty()) said = capture.text();
    }
    if (!said.empty()) hand_notes(*st.sink.note, said);
    if (m < 0) return true;
    st.count++;
    const int32_t* Y = st.worker->Y;
    if (!st.sink.item_of_row) return (*st.sink.visit)(items, n, Y, static_cast<size_t>(m));
    for (int i = 0; i < m; i++) st.mapped[static_cast<size_t>(i)] = (*st.sink.item_of_row)[Y[i]];
    return (*st.sink.visit)(st.mapped.data(), static_cast<size_t>(m), items, n);
  } catch (...) {
    st.failure = std::current_exception();
    return false;
  }
}

// The threads of the assembly: options.threads, or the CPUs of the process for 0.
int assembly_threads(const Options& options) {
  return options.threads > 0 ? options.threads : cpus_of_process();
}

// Mines data (the rows the lists were built from) and visits the bicliques: on the engine's
// visitor thread with one thread, through the pool with more.
int64_t run(const itemset_source& mine, const stream_source& stream, const Dataset& data,
            const Options& mining, const assembly_rules& rules, assembly_state& as,
            const std::vector<int32_t>* item_of_row, const BicliqueVisitor& visit,
            const NoteVisitor& note) {
  const result_sink sink{&visit, &note, item_of_row};
  const int threads = assembly_threads(mining);
  if (threads > 1) {
    assembly_pool pool(threads, rules, as.worker, sink);
    if (stream) {
      // The records reach the pool undecoded: its workers decode them, so the one thread that
      // sees every itemset in order only copies their bytes.
      stream(data, mining, [&pool](const char* bytes, size_t len) {
        return pool.add_stream(bytes, len);
      });
    } else {
      mine(data, mining, [&pool](const int32_t* items, size_t n, int64_t support) {
        return pool.add(items, n, support);
      });
    }
    try {
      return pool.finish(mining.stop);
    } catch (...) {
      engine::throw_callback_error(std::current_exception(), "visitor");
    }
  }
  serial_state st{&as.worker, sink, {}, 0, nullptr};
  if (item_of_row) st.mapped.resize(static_cast<size_t>(std::max(max_list_len, 1)));
  mine(data, mining, [&st](const int32_t* items, size_t n, int64_t support) {
    return on_itemset(st, items, n, support);
  });
  if (st.failure) engine::throw_callback_error(st.failure, "visitor");
  return st.count;
}

}  // namespace

int64_t maximal_bicliques_from(const Dataset& data, const Options& options,
                               const itemset_source& mine, const BicliqueVisitor& visit,
                               const NoteVisitor& note, const stream_source& stream) {
  check_arguments(data, options);
  const int nmin_sup = clamp_threshold(options.min_support);
  const int nmin_size = clamp_threshold(options.min_size);
  // A visitor on a thread of the running call would wait for the lock forever.
  if (engine::in_visitor()) throw Error("maximal_bicliques: called from a visitor of a running call");
  std::lock_guard<std::recursive_mutex> hold(engine::engine_mutex());
  if (assembly_running) throw Error("maximal_bicliques: called from a visitor of a running call");
  assembly_running = true;
  struct running_flag {
    ~running_flag() { assembly_running = false; }
  } ends_running;
  assembly_state as;
  Options mining = options;
  mining.side = Side::Items;
  if (options.graph) {
    // Both the miner (data type 1) and the assembly take the larger threshold as the support.
    const int L = std::max(nmin_sup, nmin_size), S = std::min(nmin_sup, nmin_size);
    const data_rows rows = rows_of(data);
    const assembly_rules rules{true, L, S};
    prepare(as, rows, rules, nmin_sup, nmin_size);
    return run(mine, stream, data, mining, rules, as, nullptr, visit, note);
  }
  bool other_side = options.side == Side::Rows;
  std::vector<int32_t> distinct;
  if (options.side != Side::Items) distinct = distinct_items(data);
  if (options.side == Side::Auto) {
    other_side = prefer_transposed(costs_of(data, distinct, !data.row_ids.empty()));
  }
  if (!other_side) {
    const data_rows rows = rows_of(data);
    const assembly_rules rules{false, nmin_sup, nmin_size};
    prepare(as, rows, rules, nmin_sup, nmin_size);
    return run(mine, stream, data, mining, rules, as, nullptr, visit, note);
  }
  // The row sets are the itemsets of the transposed rows: the two thresholds change places.
  const transposed_data t = transpose(data, std::move(distinct));
  const data_rows rows = rows_of(t.data);
  const assembly_rules rules{false, nmin_size, nmin_sup};
  prepare(as, rows, rules, nmin_size, nmin_sup);
  mining.min_support = nmin_size;
  mining.min_size = nmin_sup;
  return run(mine, stream, t.data, mining, rules, as, &t.item_of_row, visit, note);
}

}  // namespace bicliques::detail

namespace bicliques {

int64_t maximal_bicliques(const Dataset& data, const Options& options,
                          const BicliqueVisitor& visit, const NoteVisitor& note) {
  if (!visit) throw Error("maximal_bicliques: no visitor");
  return detail::maximal_bicliques_from(data, options, closed_itemsets, visit, note,
                                        detail::closed_itemset_stream);
}

int64_t maximal_bicliques(const Dataset& data, const Options& options,
                          const BicliqueVisitor& visit) {
  return maximal_bicliques(data, options, visit, NoteVisitor());
}

}  // namespace bicliques
