// bicliques::closed_itemsets: the closed itemsets of a Dataset, as ORXnew writes them.
#include "api/assemble.h"
#include "api/engine.h"

namespace bicliques {
namespace {

// Leaves out options.side, so the rows are mined as given; a caller wanting the other side passes
// transposed rows.
engine::Mining mining_of(const Options& options) {
  engine::Mining mining;
  mining.min_support = options.min_support;
  mining.min_size = options.min_size;
  mining.data_type = options.graph ? 1 : 0;
  mining.threads = options.threads;
  // Points into the caller's options, which must therefore outlive the run; an empty stop becomes
  // null.
  mining.stop = options.stop ? &options.stop : nullptr;
  return mining;
}

}  // namespace

int64_t closed_itemsets(const Dataset& data, const Options& options, const ItemsetVisitor& visit) {
  return engine::mine(data, mining_of(options), visit);
}

namespace detail {

// Returns 0 even after a complete run, since only the decoding visitor path counts solutions.
int64_t closed_itemset_stream(const Dataset& data, const Options& options,
                              const std::function<bool(const char*, size_t)>& take) {
  return engine::mine_stream(data, mining_of(options), take);
}

}  // namespace detail
}  // namespace bicliques
