// ORXnew: enumerates the closed itemsets of a transaction file and writes them with supports.
#include "orx.h"
#include "parallel/parallel.h"
#include "search/search.h"
#include "state.h"

#include <cstdlib>

int main(int argc, char** argv) {
  ORX_init(argc, argv);
  PAR_run_search();
  ORX_report_total();
  ORX_end();
  // The status carries the solution count; the platform keeps only its low byte.
  exit(static_cast<int>(ORX_total & 0xff));
}
