// The biclique assembly in process, on closed itemsets from any source: maximal_bicliques takes
// them from the miner's engine; tests may hand in those of a solution file.
#pragma once
#include <cstdint>
#include <functional>

#include "bicliques/bicliques.hpp"

namespace bicliques::detail {

// Visits the closed itemsets of data under options (min_support, min_size, graph, threads,
// stop) in the miner's order, as closed_itemsets does, and returns their number.
using itemset_source =
    std::function<int64_t(const Dataset& data, const Options& options, const ItemsetVisitor& visit)>;

// maximal_bicliques with the closed itemsets of mine; note may be empty (warnings dropped).
int64_t maximal_bicliques_from(const Dataset& data, const Options& options,
                               const itemset_source& mine, const BicliqueVisitor& visit,
                               const NoteVisitor& note);

}  // namespace bicliques::detail
