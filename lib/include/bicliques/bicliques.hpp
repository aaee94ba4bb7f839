// bicliques: closed itemsets and maximal bicliques of a transaction database or a graph, in
// process. The results are those of the programs ORXnew and bicdriver, in the same order.
//
// Calls and threads: the engine keeps its working state for one call at a time, so a call made
// while another runs in the same process (from another thread) waits until the first has ended,
// then runs; neither sees anything of the other. A call made from inside a visitor or stop of a
// running call throws Error. A call prints nothing, installs no signal handler, changes no
// process-wide setting, and leaves no thread, memory or scratch file behind, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The shared library exports these calls and nothing of the engine behind them.
#if defined(__GNUC__)
#define BICLIQUES_API __attribute__((visibility("default")))
#else
#define BICLIQUES_API
#endif

namespace bicliques {

// The three layouts a data file may have (the programs' --input=rows, edges and names).
enum class Format { Rows, Edges, Names };
// Which side maximal_bicliques mines in transaction data (--transpose=no, yes and auto).
enum class Side { Items, Rows, Auto };

// A transaction database in compressed rows: row r holds items[offsets[r] .. offsets[r + 1]).
struct Dataset {
  std::vector<int64_t> offsets;         // size rows + 1, offsets[0] == 0, non-decreasing
  std::vector<int32_t> items;           // Rows: the file's numbers; Edges: right ids;
                                        // Names: 0, 1, ... in order of first appearance
  std::vector<std::string> item_names;  // Names: item k's name; otherwise empty
  std::vector<int64_t> row_ids;         // Edges: row r's left id; otherwise empty
};

// Reads a data file in the given layout; sep 0 detects the separator of a names file as
// --sep does when it is absent. Throws Error with the programs' message on a file that cannot be
// read, a malformed line or a number out of range; std::bad_alloc when memory runs out.
//   Rows: row r is line r, its items the numbers on it as they stand (a repeat is kept; the
//     miner counts it once); bytes after the last newline belong to no line.
//   Edges: the rows are the left ids that have an edge, in increasing order (row_ids), each
//     row's items its right ids, ascending, each once.
//   Names: row r is line r + 1 (blank lines too), item k the k-th distinct name (item_names).
// The messages are bicdriver's, without the line end: "Error: cannot open file F for read"
// (thrown as FileError), "Error: number out of range in file F", "Error: line N of F is not an
// edge", "Error: line N of F is not text", "Error: --sep needs --input=names" (sep with another
// layout) and "Error: --sep=C: --sep takes blank, tab, comma or one character" (a newline or a
// double quote as sep).
BICLIQUES_API Dataset read(const std::string& path, Format format = Format::Rows, char sep = 0);

struct Options {
  int64_t min_support = 1;    // least rows (nmin_sup, min_sup); at least 1
  int64_t min_size = 1;       // least items (nmin_size, min_size); at least 1
  int threads = 0;            // 0: the CPUs the process may run on; 1: the one-thread path
  Side side = Side::Items;    // maximal_bicliques only
  bool graph = false;         // the rows are a symmetric graph's lines (a data type other than 0)
  std::function<bool()> stop; // when set, polled while a call runs; true ends the call soon
};
// threads: above 1024 counts as 1024; below 0 is refused (Error). stop is called on the calling
// thread only, at least every 100 ms while the search runs (also while nothing is visited);
// once it returns true the call ends soon and returns the number visited so far, as one whose
// visitor returned false does.

// Called once per result, on one thread at a time, in the programs' output order; returning
// false ends the call soon. The arrays are valid during the call only.
using ItemsetVisitor = std::function<bool(const int32_t* items, size_t n, int64_t support)>;
using BicliqueVisitor =
    std::function<bool(const int32_t* x, size_t nx, const int32_t* y, size_t ny)>;

// Visits every closed itemset that ORXnew writes for data with these thresholds (data type 1
// when options.graph), in its order, each itemset's items in its order, as numbers of
// Dataset::items, with its support; returns the number visited.
BICLIQUES_API int64_t closed_itemsets(const Dataset& data, const Options& options,
                                      const ItemsetVisitor& visit);
// Visits every maximal biclique that bicdriver writes for data with these thresholds, data type
// and side: X as item numbers, Y as row indices (0 for the first row); returns the number
// visited. Side::Rows mines the transposed rows and Side::Auto chooses as --transpose=auto does
// (counting a Dataset with row_ids, an edge list's, by the ranks of its right ids, as
// bicdriver --input=edges numbers them); a graph ignores the side. Bad options and rows give
// closed_itemsets' errors, an item 2147483647 too. Beside the miner's threads, threads above 1
// compute the partner sets on that many threads; the visits keep their order and one thread.
BICLIQUES_API int64_t maximal_bicliques(const Dataset& data, const Options& options,
                                        const BicliqueVisitor& visit);

// A warning that bicdriver prints while it assembles and then goes past, as its text without the
// line end: "Error: inconsistent support: M S" (a partner set of M rows for an itemset of stated
// support S, as an asymmetric graph gives), "Error: self-loop?", "Error: item X has no list",
// "Error: item X out of range". The bicliques are the same whatever the warnings.
using NoteVisitor = std::function<void(const std::string& text)>;
// maximal_bicliques with each warning handed to note (maximal_bicliques without it drops them),
// on the visitor's thread, in bicdriver's order: before the visit of the biclique it belongs to.
// Neither prints anything.
BICLIQUES_API int64_t maximal_bicliques(const Dataset& data, const Options& options,
                                        const BicliqueVisitor& visit, const NoteVisitor& note);

// Every failure of a call: bad options or thresholds, a file that cannot be read, a malformed
// line, a number out of range, a visitor that throws. The message is the programs' text. Nothing
// of the failed call is left behind, and the next call works.
// A visitor (or stop) that throws ends the call: an Error or std::bad_alloc it throws reaches the
// caller as it is; anything else reaches it as an Error ("visitor failed: " and its what()) with
// the visitor's exception nested (std::rethrow_if_nested gives it back). Memory that runs out is
// std::bad_alloc, whose what() is the programs' message where they have one.
class BICLIQUES_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Error of a file that cannot be opened or read (the caller may answer it as an OS error).
class BICLIQUES_API FileError : public Error {
 public:
  using Error::Error;
};

}  // namespace bicliques
