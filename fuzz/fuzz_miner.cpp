// The miner's start-up as the fuzz targets drive it (see fuzz_miner.h).
#include "fuzz_miner.h"

#include "miner/state.h"
#include "loading/trsact.h"

fuzz_miner_args fuzz_miner_decode(const uint8_t* prefix) {
  static const int types[4] = {0, 1, 2, -1};
  return {types[prefix[0] % 4], fuzz_threshold(prefix[1], -2, 60),
          fuzz_threshold(prefix[2], -1, 8)};
}

fuzz_miner_args fuzz_miner_settle(const fuzz_miner_args& a) {
  fuzz_miner_args t = a;
  if (t.ntype == 1 && t.min_size > t.min_sup) {
    t.min_sup = a.min_size;
    t.min_size = a.min_sup;
  }
  return t;
}

bool fuzz_miner_screen(const fuzz_data& d, int min_sup, long long max_number,
                       long long max_dense_number) {
  if (d.largest >= max_number) return false;
  return min_sup > 0 || d.largest < max_dense_number;
}

void fuzz_miner_load(const char* path, const fuzz_miner_args& given) {
  fuzz_miner_args t = fuzz_miner_settle(given);
  ORX_ntype = t.ntype;
  ORX_min_sup = t.min_sup;
  ORX_min_size = t.min_size;
  ORX_data_path = path;
  ORX_perm = TRSACT_load(path, &ORX_db);
  ORX_nitems = ORX_db.aux;
  // As in ORX_init: the first record's list starts the block of all lists, taken before
  // preparation reorders the records.
  if (ORX_db.cap > 0) ORX_ibuf = ORX_recs(&ORX_db)[0].q;
}

std::string fuzz_miner_describe(const fuzz_miner_args& given, const uint8_t* bytes, size_t size) {
  return "ORXnew data " + std::to_string(given.ntype) + " " + std::to_string(given.min_sup) + " " +
         std::to_string(given.min_size) + "\ndata (" + std::to_string(size) +
         " bytes): " + fuzz_quote(std::string(reinterpret_cast<const char*>(bytes), size));
}
