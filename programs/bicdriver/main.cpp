// Entry of bicdriver: enumerates maximal bicliques of a data file through the miner ORXnew.
#include "common/std_fds.h"
#include "bicdriver/help.h"
#include "bicdriver/pipeline.h"

int main(int argc, char** argv) {
  // Before any file is opened, so that none of them takes a closed standard descriptor.
  if (!common_open_std_fds()) return 255;
  // --help and --version stand alone; every other command line goes to the pipeline unchanged.
  int help_status = help_reply(argc, argv);
  if (help_status >= 0) return help_status;
  return driver_main(argc, argv);
}
