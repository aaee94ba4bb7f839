// ORXnew: enumerates the closed itemsets of a transaction file and writes them with supports.
#include "common/std_fds.h"
#include "ORXnew/help.h"
#include "miner/link.h"
#include "miner/orx.h"
#include "threads/parallel.h"
#include "progress/progress.h"
#include "search/search.h"
#include "miner/state.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // Before any file is opened, so that none of them takes a closed standard descriptor.
  if (!common_open_std_fds()) exit(1);
  // --help and --version stand alone; every other command line goes to ORX_init unchanged.
  int help_status = HELP_reply(argc, argv);
  if (help_status >= 0) exit(help_status);
  LINK_start();
  ORX_init(argc, argv);
  // The data file is not read again: a driver may drop its temporary file's name now.
  LINK_report_loaded();
  // The status line lives while the search runs and is gone before the total is printed.
  PROG_start(PAR_thread_count());
  PAR_run_search();
  PROG_stop();
  ORX_report_total();
  ORX_end();
  LINK_report_end();
  // The status carries the solution count; the platform keeps only its low byte.
  exit(static_cast<int>(ORX_total & 0xff));
}
