// The miner's help and version texts. The version comes from the build (BICLIQUES_VERSION, set
// from the project's version in the top CMakeLists.txt), so both programs always print the same.
#include "ORXnew/help.h"

#include "common/help_common.h"

// Holds the miner's two fixed texts and hands them to the shared reply code, which decides whether
// the command line asks for one of them. The COMMON_ pieces sit between plain literals that the
// compiler joins into one string, so each must expand to string literals; a run-time value cannot
// go there. The statuses described must stay in step with main, which exits with the low byte of
// the total: 300 itemsets give 44.
static const char* const HELP_text =
    "Usage: ORXnew input-filename ntype min_sup min_size [output-filename]\n"
    "       ORXnew [" COMMON_WORD_INPUT "] [" COMMON_WORD_SEP "] [--]\n"
    "              input-filename ntype min_sup min_size [output-filename]\n"
    COMMON_USAGE_ALONE("ORXnew")
    "\n"
    "Finds every closed itemset of a transaction file whose support (the number of\n"
    "lines holding all of its items) is at least min_sup and whose size is at least\n"
    "min_size, writes them to output-filename and prints how many there are.\n"
    "\n"
    "  input-filename   lines of non-negative decimal numbers: each line is a\n"
    "                   transaction, its numbers are its items\n"
    "  ntype            0: transactions; 1: a symmetric graph (line v lists the\n"
    "                   neighbours of vertex v): the larger minimum bounds the\n"
    "                   support, and an itemset is kept only when its size does\n"
    "                   not exceed its support\n"
    "  min_sup          minimum support\n"
    "  min_size         minimum number of items\n"
    "  output-filename  solution file, created or truncated; one line per itemset:\n"
    "                   its size, its items, its support; without it only the\n"
    "                   count is printed\n"
    "\n"
    "Options, before the usual words; read only when more than five words follow\n"
    "the program name (with four words, end the options with --):\n"
    "  " COMMON_WORD_INPUT "  rows (the default): as above; edges: lines\n"
    "                            \"left right\" of ids (further fields ignored,\n"
    "                            '%' or '#' starts a comment), transaction r is\n"
    "                            the right ids of the r-th smallest left id;\n"
    "                            names: one transaction of names per line,\n"
    "                            solutions written with the names (ntype 0)\n"
    COMMON_OPTION_SEP("   ", "                            ")
    "\n"
    "Environment:\n"
    COMMON_ENVIRONMENT
    "\n"
    "Exit status: the number of itemsets found (its low byte); 0 when no item is\n"
    "frequent; 1 after a wrong number of words or any failure, with a message on\n"
    "standard output.\n"
    "\n"
    "Example:\n"
    "  ORXnew examples/baskets.dat 0 2 2 sol.txt\n"
    "  ORXnew --input=names examples/baskets.csv 0 2 1 sol.txt\n";

// The program name is a literal rather than argv[0], so the line stays the same when the miner is
// started through another path or a link.
static const char* const HELP_version = COMMON_VERSION_LINE("ORXnew");

// Main exits with any result of 0 or more and passes the command line to ORX_init only on -1, so
// the failure status given here must not be negative. The 1 agrees with the status the help text
// gives for any failure.
int HELP_reply(int argc, char** argv) {
  // A closed or full standard output is a failure like any other of the miner's.
  return common_help_reply(argc, argv, HELP_text, HELP_version, 1);
}
