// The search's split points: a guide restricts one thread's walk to one piece of the serial search
// tree, so that several threads can share the tree and still produce its serial output in order.
//
// A piece is "the candidates f of node N with lo <= f < hi", where N is the node reached from the
// first level by the candidate items path[0 .. k) (k = 0: the first level itself). The thread walks
// from the first level down to N exactly as the serial run does, so that N is entered with the
// serial state (itemset and item marks, the pending entries of every enclosing level, ring joins,
// occurrence lists): on the way it redoes each level's counting, building and probing, and passes
// over every candidate that is not on the path without descending into it. A subtree that is passed
// over leaves the state as it found it, except in the large search, where the child's own counting
// yields the candidate's pending value; there the child is counted but not searched further.
// Nodes on the path (depth <= k) are not reported: they belong to the piece that holds them.
//
// A piece split off a running thread carries that thread's pending entries of the levels on its
// path (a snapshot of the serial state there, see ORX_GUIDE::seed). A level on the path then
// starts its segment with them and skips the candidates they came from outright, rather than
// passing over them: passing over is what the entries would be recomputed by, and in the large
// search each one counts a whole child.
//
// Depth: the first level's loop is depth 0; the loop of a level entered from depth d is d + 1.
#pragma once
#include <atomic>

#include "containers/queue.h"
#include "miner/state.h"

// One loop of the walk, as the splitter sees it. hi only ever decreases: a split hands the
// candidates from some item on to another thread and makes the loop stop before them.
struct ORX_FRAME {
  int hi;              // candidates from hi on are not this thread's
  int cur;             // the candidate being worked on (the item of the level below)
  const int* seg;      // the loop's candidate segment (none at the first level)
  int seg_head;        // seg[seg_head .. seg_tail) are the candidates not yet taken,
  int seg_tail;        //   the smallest at seg_tail - 1
  int base;            // the level's pending segment starts here (none at the first level)
  // The walk's own (see ORX_WALK): the level's database, the copy of it that the pieces carved
  // from the loop share (none until the first one), and the run of candidates the loop is
  // gathering for the next piece (none while it gathers none).
  ARY* db;
  void* hold;
  void* run;
};

// The walk (large search): one thread walks the top of the tree in serial order and hands the
// subtrees it meets to the other threads as pieces, whole, with the state the serial run has
// when it enters them, so that no piece walks down from the first level. In each loop it counts
// every candidate's level, as the serial run does first; consecutive candidates whose counts
// foretell a light subtree gather in a run, which becomes a piece of its own once it weighs
// enough or when a heavy candidate comes, which the walk enters and walks in turn. Pieces are
// queued in serial order and taken in that order, so the threads work side by side just behind
// the walk, and the output they keep until it can be written stays small.
struct ORX_WALK {
  // The expected work of a closed candidate's subtree from its level's count: the (record,
  // item) pairs counted and its lower candidates, at most the mean length of the counted
  // records (the subtree is no deeper). At most light_max, it joins the run.
  double (*weight)(int pairs, int j);
  double light_max;
  // Adds candidate f of the loop of frame fr (depth d, the level's item x, itemset size, e
  // candidates taken before f) to the loop's run, opening one first, with a snapshot of the
  // state for f; w is its weight, counted[0 .. counted_len) f's level's count (see
  // ORX_COUNTED; none when f is not entered). A run that weighs enough becomes a piece at
  // once. False without memory, nothing added: the walk then searches f itself.
  bool (*add)(ORX_FRAME* fr, int x, int size, int e, int f, double w, const int* counted,
              int counted_len);
  // Queues the run of frame fr (if one is open) as a piece, after every byte the walk wrote.
  void (*flush)(ORX_FRAME* fr);
  // Gives back the walk's share of a loop's database.
  void (*release)(void* hold);
  // Called as the thread starts and ends walking a subtree.
  void (*begin)();
  void (*end)();
};

// The count of a candidate's level that the walk made to weigh it, handed to the run that
// enters the candidate, which then takes it rather than counting the level again (the same
// database and list give the same count): { m, ... } when the level's largest closure item m
// lies above its item (the level ends there), otherwise { -1, pairs counted, k, the k sifted
// candidates in the segment's order, their k counts, the number of closure items, the closure
// items in the itemset's order }. At most 3n + 4 ints for n items.
constexpr int ORX_counted_ints(int nitems) { return 3 * nitems + 4; }

// A run of a loop handed to a piece: the candidates cand[0 .. ncand), in the loop's order, of
// the level with item x, database db (shared, only read), itemset itemset[0 .. size), pending
// segment at base; e candidates of the loop come before the first. Candidate c's occurrence
// list over db is occ[occ_at[c] .. occ_at[c + 1]) and its count heads[c]; the pending list is
// pending[0 .. pending_len) with values pending_value, as the serial run has it at the first.
// The level of cand[i] has the count counted + counted_at[i] (see ORX_counted_ints), none for
// counted_at[i] -1.
struct ORX_RUN {
  ARY* db;
  int x;
  const int* itemset;
  int size;
  int e;
  int base;
  const int* cand;
  int ncand;
  const int* occ;
  const int* occ_at;
  const int* heads;
  const int* pending;
  const int* pending_value;
  int pending_len;
  const int* counted;
  const int* counted_at;
};

struct ORX_GUIDE {
  const int* path;              // path[0 .. k): the candidate items leading to N
  int k;
  int lo;                       // at N, candidates below lo are passed over
  int hi;                       // at N, candidates from hi on are not in the piece
  int depth;                    // depth of the loop now running
  int nitems;                   // first-level items run from 0 to nitems - 1
  ORX_FRAME* frames;            // one per depth, nitems + 2 of them
  const QUEUE* root_occ;        // the prepared occurrence lists over ORX_db, read only
  const std::atomic<bool>* want;  // set while some thread waits for work
  // The pending entries the levels on the path start with, or none (seed_at none): those of the
  // level at depth d (1 <= d <= k) are the pairs seed[2i] (item), seed[2i + 1] (value) for
  // seed_at[d] <= i < seed_at[d + 1]. They stand for every candidate of that level below
  // path[d] (d < k) or below skip_below (d = k), which are then skipped.
  const int* seed;
  const int* seed_at;
  int skip_below;
  void (*split)();              // hands part of this thread's remaining work to a waiting thread
  // The walk (see ORX_WALK): set while this thread walks a subtree, else none; may_walk, the
  // walk this thread starts on a heavy subtree at the top of its piece, none when it may not.
  const ORX_WALK* walk;
  const ORX_WALK* may_walk;
  // Room for one count of a level (ORX_counted_ints ints) that the walk hands to a run; none
  // when the thread has none: the runs then count again.
  int* counted;
  // Called by the small search between two first-level items, where every level has put back
  // what it changed: the thread may give back the pages its per-item arrays have touched. None:
  // nothing is called.
  void (*tidy)();
};

// The running thread's guide; none in the one-thread run, which walks the whole tree.
extern ORX_TLS ORX_GUIDE* ORX_guide;

// What a loop does with candidate f.
enum ORX_GUIDE_MODE {
  ORX_FULL = 0,   // this thread's work: searched as in the serial run
  ORX_PASS = 1,   // before the piece: kept in the bookkeeping, not searched
  ORX_PATH = 2,   // the next node on the path: entered, not reported
  ORX_STOP = 3,   // after the piece: the loop ends here
  ORX_SKIP = 4,   // before the piece, its pending entry seeded already: only cleared
};

inline int ORX_guide_mode(const ORX_GUIDE* g, int f) {
  const int d = g->depth;
  if (d < g->k) {
    const int p = g->path[d];
    if (f < p) return g->seed_at && d > 0 ? ORX_SKIP : ORX_PASS;
    return f == p ? ORX_PATH : ORX_STOP;
  }
  if (f >= g->frames[d].hi) return ORX_STOP;
  if (d != g->k || f >= g->lo) return ORX_FULL;
  return g->seed_at && d > 0 && f < g->skip_below ? ORX_SKIP : ORX_PASS;
}

// Whether the level just entered (at depth g->depth) reports its itemset.
inline bool ORX_guide_reports(const ORX_GUIDE* g) { return g->depth > g->k; }

// Opens the loop at the current depth, whose level's pending segment starts at base: its bound is
// the piece's hi at N, none deeper.
inline ORX_FRAME* ORX_guide_open(ORX_GUIDE* g, int base) {
  ORX_FRAME* fr = &g->frames[g->depth];
  fr->hi = g->depth == g->k ? g->hi : 0x7fffffff;
  fr->cur = -1;
  fr->seg = nullptr;
  fr->seg_head = fr->seg_tail = 0;
  fr->base = base;
  fr->db = nullptr;
  fr->hold = nullptr;
  fr->run = nullptr;
  return fr;
}

// Puts the seeded pending entries of the level at the current depth into its segment (which
// starts at base and is empty); returns their smallest value, INT_MAX for none.
int ORX_guide_seed_pending(const ORX_GUIDE* g, int base);

// Offers a split while another thread waits; cheap when none does.
inline void ORX_guide_poll(const ORX_GUIDE* g) {
  if (g->want->load(std::memory_order_relaxed)) g->split();
}
