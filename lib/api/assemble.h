// The biclique assembly in process, on closed itemsets from any source: maximal_bicliques takes
// them from the miner's engine; tests may hand in those of a solution file.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>

#include "bicliques/bicliques.hpp"

namespace bicliques::detail {

// Visits the closed itemsets of data under options (min_support, min_size, graph, threads,
// stop) in the miner's order, as closed_itemsets does, and returns their number.
using itemset_source =
    std::function<int64_t(const Dataset& data, const Options& options, const ItemsetVisitor& visit)>;

// The same itemsets as the miner's record stream (engine::RecordStream), for the threaded
// assembly, which decodes them on its own threads.
using stream_source = std::function<int64_t(const Dataset& data, const Options& options,
                                            const std::function<bool(const char*, size_t)>& take)>;

// closed_itemsets with the records handed on undecoded (engine::mine_stream).
int64_t closed_itemset_stream(const Dataset& data, const Options& options,
                              const std::function<bool(const char*, size_t)>& take);

// maximal_bicliques with the closed itemsets of mine, or on several threads of stream where that
// is set; note may be empty (warnings dropped).
int64_t maximal_bicliques_from(const Dataset& data, const Options& options,
                               const itemset_source& mine, const BicliqueVisitor& visit,
                               const NoteVisitor& note, const stream_source& stream = nullptr);

}  // namespace bicliques::detail
