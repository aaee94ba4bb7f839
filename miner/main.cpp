// ORXnew: enumerates the closed itemsets of a transaction file and writes them with supports.
#include "orx.h"
#include "search/search.h"
#include "state.h"

#include <cstdlib>

int main(int argc, char** argv) {
  ORX_init(argc, argv);
  if (ORX_min_sup < 50) {
    ORX_run_small();
  } else {
    ORX_run_large();
  }
  ORX_report_total();
  ORX_end();
  // The status carries the solution count; the platform keeps only its low byte.
  exit(static_cast<int>(ORX_total & 0xff));
}
