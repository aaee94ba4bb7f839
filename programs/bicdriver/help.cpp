// The driver's help and version texts. The version comes from the build (BICLIQUES_VERSION, set
// from the project's version in the top CMakeLists.txt), so both programs always print the same.
#include "bicdriver/help.h"

#include "common/help_common.h"

// Keeps the driver's help and version texts and passes them to the shared reply code before any
// option is parsed. The wording restates rules that live in pipeline.cpp, so a change there must
// be repeated here. For a graph, bounds_of makes the larger minimum the support bound and the
// smaller the size bound: nmin_sup 2 with nmin_size 5 gives support 5 and size 2. The count is cut
// to its low byte by driver_main, so 256 bicliques end with status 0.
static const char* const help_text =
    "Usage: bicdriver [--transpose=no|yes|auto] [" COMMON_WORD_INPUT "]\n"
    "                 [" COMMON_WORD_SEP "] [--] data_filename data_type\n"
    "                 nmin_sup nmin_size output_filename\n"
    COMMON_USAGE_ALONE("bicdriver")
    "\n"
    "Writes every maximal biclique (X, Y) of a data file with at least nmin_sup\n"
    "rows in Y and nmin_size items in X. It runs the miner ORXnew, found on PATH,\n"
    "which leaves the closed itemsets X in temp.txt in the current directory, adds\n"
    "to each X the rows Y holding all of it, and prints the count.\n"
    "\n"
    "  data_filename    lines of non-negative decimal numbers\n"
    "  data_type        0: transactions (line r is row r, its numbers are its\n"
    "                   items); any other value: a symmetric graph (line v lists\n"
    "                   the neighbours of vertex v), where the larger minimum\n"
    "                   bounds the support and the smaller the size\n"
    "  nmin_sup         minimum support: least number of rows in Y (at least 1)\n"
    "  nmin_size        minimum size: least number of items in X (at least 1)\n"
    "  output_filename  two lines per biclique: the size of X and its members,\n"
    "                   then the size of Y and its members\n"
    "\n"
    "Options, before the five words:\n"
    "  --transpose=no|yes|auto  data type 0: which side the miner enumerates;\n"
    "                           no (the default): the items; yes: the rows;\n"
    "                           auto chooses the cheaper side from the data\n"
    "  " COMMON_WORD_INPUT " data type 0: how the data file is read; rows (the\n"
    "                           default): as above; edges: lines \"left right\"\n"
    "                           of ids (further fields ignored, '%' or '#'\n"
    "                           starts a comment), X and Y written as the\n"
    "                           file's ids; names: one row of names per line,\n"
    "                           X written as the names\n"
    COMMON_OPTION_SEP("  ", "                           ")
    "  --                       ends the options\n"
    "\n"
    "Environment (read by bicdriver; ORXnew inherits it):\n"
    COMMON_ENVIRONMENT
    "\n"
    "Exit status: the number of bicliques written (its low byte); 0 after a usage\n"
    "or threshold message or when temp.txt or the output file cannot be opened;\n"
    "255 when the data file cannot be read or holds a number out of range, a write\n"
    "fails, the miner is killed by a signal, memory runs out, an option word is\n"
    "unknown or ORX_THREADS is not a positive number. Messages go to standard\n"
    "output, the status line to standard error.\n"
    "\n"
    "Example:\n"
    "  bicdriver examples/graph.txt 1 2 2 bicliques.txt\n"
    "  bicdriver --input=edges --transpose=auto examples/edges.txt 0 1 1 out.txt\n"
    "  bicdriver --input=names --sep=comma examples/baskets.csv 0 2 1 out.txt\n";

// Built wholly at compile time from the literal name and the build's version, so it needs no
// memory and cannot fail before it is printed.
static const char* const help_version = COMMON_VERSION_LINE("bicdriver");

// The failure status is written as 255, the byte an exit status of -1 becomes, because main takes
// a negative result to mean that no help was asked for and would go on to driver_main. This call
// also has to come before driver_main: there, a lone --help counts as one word where five are
// needed, which prints the usage message and returns 0.
int help_reply(int argc, char** argv) {
  // A closed or full standard output is a failed write, which the driver ends with -1.
  return common_help_reply(argc, argv, help_text, help_version, 255);
}
