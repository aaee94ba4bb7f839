// Definitions of the miner's program-wide state (see state.h for the roles and invariants).
#include "miner/state.h"

// Constant start values of the shared state; ORX_release resets to the same values, so both must
// change together.
int ORX_flags = 0;
int ORX_ntype = 0;
int ORX_min_sup = 0;
int ORX_min_size = 0;

// __thread takes constant initializers only: each new thread starts with this empty record, not
// the main thread's.
ORX_TLS ARY ORX_db = {nullptr, 0, 0, 0, -1};
int ORX_nitems = 0;
int* ORX_perm = nullptr;
int* ORX_ibuf = nullptr;

ORX_TLS ARY ORX_occ = {nullptr, 0, 0, 0, -1};
ORX_TLS QUEUE ORX_itemset = {0, 0, 0, nullptr};
ORX_TLS QUEUE ORX_cand = {0, 0, 0, nullptr};
ORX_TLS QUEUE ORX_pending = {0, 0, 0, nullptr};

ORX_TLS int* ORX_ary = nullptr;
ORX_TLS long long* ORX_sc = nullptr;
ORX_TLS int ORX_maxsize = 0;
ORX_TLS int ORX_cur_sup = 0;
long long ORX_total = 0;

// One pointer for all threads, whereas the tail positions below are per thread.
BARRAY* ORX_BA = nullptr;
ORX_TLS int** ORX_Tmark = nullptr;
ORX_TLS QUEUE ORX_Tmark_moved = {0, 0, 0, nullptr};

const char* ORX_data_path = "";
const char* ORX_solution_path = nullptr;
