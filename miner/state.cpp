// Definitions of the miner's program-wide state (see state.h for the roles and invariants).
#include "state.h"

// Start values for the shared mining state: null buffers and zero counts, which loading and
// preparation must replace before a search.
int ORX_flags = 0;
int ORX_ntype = 0;
int ORX_min_sup = 0;
int ORX_min_size = 0;

ARY ORX_db = {nullptr, 0, 0, 0, -1};
int ORX_nitems = 0;
int* ORX_perm = nullptr;
int* ORX_ibuf = nullptr;

ARY ORX_occ = {nullptr, 0, 0, 0, -1};
QUEUE ORX_itemset = {0, 0, 0, nullptr};
QUEUE ORX_cand = {0, 0, 0, nullptr};
// q holds the listed items, then from q + ORX_nitems a value per item, set to -1 on trimming.
QUEUE ORX_pending = {0, 0, 0, nullptr};

int* ORX_ary = nullptr;
long long* ORX_sc = nullptr;
int ORX_maxsize = 0;
int ORX_cur_sup = 0;
long long ORX_total = 0;

BARRAY* ORX_BA = nullptr;
int** ORX_Tmark = nullptr;
QUEUE ORX_Tmark_moved = {0, 0, 0, nullptr};

const char* ORX_data_path = "";
const char* ORX_solution_path = nullptr;
