// The miner's start-up as the fuzz targets drive it: thresholds from the first input bytes, the
// loading step of ORX_init on a data file, and the screening that keeps inputs away from the
// paths on which the miner ends the process (numbers out of range, memory), which the
// end-to-end tests cover.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"

// Bytes taken from the front of an input for the miner's thresholds.
constexpr size_t FUZZ_MINER_PREFIX = 3;

// The three numbers of the command line, before the swap rule.
struct fuzz_miner_args {
  int ntype;
  int min_sup;
  int min_size;
};

// Byte 0 gives the data type (0, 1, 2 or -1), byte 1 the minimum support, byte 2 the minimum size.
fuzz_miner_args fuzz_miner_decode(const uint8_t* prefix);

// The thresholds after the swap rule (data type 1: the larger number becomes the support).
fuzz_miner_args fuzz_miner_settle(const fuzz_miner_args& a);

// True when the miner can load the data without ending the process: no number reaches
// max_number, and with a minimum support of 0 or less (every number up to the largest becomes an
// item) none reaches max_dense_number.
bool fuzz_miner_screen(const fuzz_data& d, int min_sup, long long max_number,
                       long long max_dense_number);

// The steps of ORX_init up to loading: sets the thresholds (swap rule), the data path and loads
// the file into ORX_db, ORX_nitems, ORX_perm and ORX_ibuf. The caller runs ORX_prepare when
// ORX_db holds a record, and ORX_release in every case.
void fuzz_miner_load(const char* path, const fuzz_miner_args& given);

// Description of an input for failure reports.
std::string fuzz_miner_describe(const fuzz_miner_args& given, const uint8_t* bytes, size_t size);
