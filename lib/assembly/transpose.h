// The side the miner works on in transaction mode. As written, the miner's transactions are the
// file's rows and its itemsets sets of items; transposed, it reads a file whose line w lists the
// rows holding item w, so its closed itemsets are row sets and each one's partner set, taken over
// the transposed data, is the items. Both sides give the same maximal bicliques; the cheaper one
// is the one with the shorter lines, measured by the sum over lines of (line length)^2.
#pragma once
#include <cstddef>
#include <cstdint>

enum class transpose_mode { no, yes, automatic };

// What one pass over a transaction file tells about the cost of each side.
struct side_costs {
  double rows;           // sum over the rows of (numbers on the row)^2
  double items;          // sum over the items of (numbers naming it)^2
  int64_t items_listed;  // lines of the transposed file: largest item + 1
  int64_t items_present; // items that occur at least once
  bool sparse;           // an item number far above the numbers read before it
};

// Whether the automatic choice takes the transposed side: its cost must be below three quarters
// of the other's, and at least half of its lines must hold a row (item numbers are dense).
bool prefer_transposed(const side_costs& costs);

// Reads the transaction file data_filename and, with mode yes or with mode automatic when
// prefer_transposed holds, writes its transposition to a fresh temporary file: line w lists, in
// ascending order and each once, the rows (line numbers from 0) that hold item w, for every w
// from 0 to the largest item. Returns that file's path (owned by the tempfile module), or nullptr
// when the file's own side is to be mined. False in ok (message printed) when the data file cannot
// be read, changes while it is read, or the temporary file cannot be made or written.
const char* transpose_data(const char* data_filename, transpose_mode mode, bool& ok);

// Copies the biclique file at pairs_path to the descriptor fd with the two lines of every
// biclique exchanged, and closes fd. False (message naming output_filename printed) when a write
// or the close fails; pairs_path that cannot be read prints its own message.
bool write_exchanged(const char* pairs_path, int fd, const char* output_filename);

// Writes the complete pairs of lines at the start of bytes[0, size) to out (room for size bytes),
// each pair with its two lines exchanged, as write_exchanged copies them; returns how many bytes
// they took (a last unpaired line is left).
size_t exchange_pairs_text(const char* bytes, size_t size, char* out);
