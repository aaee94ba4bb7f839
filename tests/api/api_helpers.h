// Helpers of the library's suites: bicliques gathered from maximal_bicliques, rendered the way
// bicdriver writes them, the real bicdriver run on the same file, a brute force of maximal
// bicliques, and random data files in the three layouts.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bicliques/bicliques.hpp"

namespace api_test {

struct biclique {
  std::vector<int32_t> x, y;
  bool operator<(const biclique& o) const { return x != o.x ? x < o.x : y < o.y; }
  bool operator==(const biclique& o) const { return x == o.x && y == o.y; }
};

// What one call visited, with the notes it gave and the count it returned.
struct mined {
  std::vector<biclique> bicliques;
  std::vector<std::string> notes;
  int64_t count = -1;
};

// maximal_bicliques on data, every biclique and note kept.
mined maximal(const bicliques::Dataset& data, const bicliques::Options& options);

// The two lines per biclique of bicdriver's output file: X as numbers, or through item_names
// (quoted as bicdriver quotes them for the separator sep); Y as row indices, or through row_ids.
std::string render(const bicliques::Dataset& data, const std::vector<biclique>& found, char sep);

// The output file of the real bicdriver (with the real ORXnew) on the file data_path, run in
// dir with the option words in front of the five words; exit status in *status when given.
std::string bicdriver_output(const std::string& dir, const std::vector<std::string>& options,
                             const std::string& data_path, int data_type, int64_t min_support,
                             int64_t min_size, int* status = nullptr);

// Every maximal biclique (X items, Y rows, both ascending) of transaction rows with |Y| at least
// min_support and |X| at least min_size, by trying every item set; sorted.
std::vector<biclique> brute_transactions(const std::vector<std::vector<int32_t>>& rows,
                                         int min_support, int min_size);
// Every maximal biclique of a symmetric graph without self-loops (line v: the neighbours of v)
// once, from the side bicdriver writes: L = the larger threshold bounds the larger side, S the
// smaller; the smaller side (on equal sides the one with the smaller least vertex) is X; sorted.
std::vector<biclique> brute_graph(const std::vector<std::vector<int32_t>>& lines, int min_support,
                                  int min_size);

// The bicliques sorted, X and Y ascending: for comparisons in any order.
std::vector<biclique> normalized(std::vector<biclique> found);

// Rows 0 to 15, row r holding every item but r: every set of items but the whole is closed, so
// all_subsets_count bicliques at 1 1.
bicliques::Dataset all_subsets();
constexpr int64_t all_subsets_count = 65534;
// Runs maximal_bicliques on data (which should have many bicliques) with a stop that another
// thread sets after the first visit, and visits that take a while from then on, so that the
// call ends well before its last biclique: checks that it returns the number visited.
void expect_stop_from_another_thread(const bicliques::Dataset& data, bicliques::Options options);

// maximal_bicliques on data whose first visit calls maximal_bicliques again: that call is refused
// with the library's message, and the running one still visits all_subsets_count bicliques.
void expect_call_from_visitor_refused(const bicliques::Dataset& data,
                                      const bicliques::Options& options);

// The dense text of rows: numbers separated by blanks, every row ended by a newline.
std::string rows_text(const std::vector<std::vector<int32_t>>& rows);

// A random transaction file (rows of items below nitems, in random order, repeats when
// repeats is set; item numbers spread apart when sparse).
std::vector<std::vector<int32_t>> random_transactions(std::mt19937& rng, bool repeats, bool sparse);
// A random symmetric graph without self-loops, lines ascending.
std::vector<std::vector<int32_t>> random_graph(std::mt19937& rng);
// A random edge list file (comments, blank lines, mixed separators and line ends, repeated
// edges, sparse ids up to the largest).
std::string random_edges(std::mt19937& rng);
// A random names file with separator sep (quoted names, empty cells, blank lines, repeats).
std::string random_names(std::mt19937& rng, char sep);

}  // namespace api_test
