// bicliques::closed_itemsets: the closed itemsets of a Dataset, as ORXnew writes them.
#include "api/engine.h"

namespace bicliques {

int64_t closed_itemsets(const Dataset& data, const Options& options, const ItemsetVisitor& visit) {
  engine::Mining mining;
  mining.min_support = options.min_support;
  mining.min_size = options.min_size;
  mining.data_type = options.graph ? 1 : 0;
  mining.threads = options.threads;
  mining.stop = options.stop ? &options.stop : nullptr;
  return engine::mine(data, mining, visit);
}

}  // namespace bicliques
