// Entry of bicdriver: enumerates maximal bicliques of a data file through the miner ORXnew.
#include "pipeline.h"

int main(int argc, char** argv) { return driver_main(argc, argv); }
