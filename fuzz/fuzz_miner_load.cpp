// Fuzz target: the miner's loading and preparation on arbitrary data-file bytes and thresholds.
// Input: byte 0 the data type, byte 1 the minimum support, byte 2 the minimum size (fuzz_miner.h),
// then the data file. Checks, against a plain reading of the bytes:
//   after loading   - the frequent items and their renumbering by decreasing count; one record
//                     per complete line holding a frequent item, in file order, weight 1, its
//                     items ascending and ended by the sentinel n, all lists in one block;
//   after preparing - identical lists merged into the documented survivor with the summed weight
//                     (the weights add up to the loaded lines), records ordered by decreasing
//                     length then decreasing position, each list intact; the merge work areas
//                     clean (entries 0 .. 2n + 1 of TRSACT_shrink_buf -1, queue empty, limit n);
//                     every occurrence list exactly the records holding its item, with the
//                     item's count; the search's queues, marks and counters at their start values.
// Every other input takes the threaded loading and preparation (three threads, no size threshold),
// half of those the counting by sorting.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "fuzz_miner.h"
#include "fuzz_util.h"
#include "miner/orx.h"
#include "miner/state.h"
#include "loading/load_par.h"
#include "loading/trsact.h"

namespace {

// What the counting and loading passes must produce for the data and the settled support.
struct load_reference {
  std::map<long long, long long> count_of;     // complete lines holding the number
  long long used = 0;                          // largest number on a complete line, plus 1
  long long k = 0;                             // frequent items
  std::vector<std::vector<long long>> loaded;  // frequent numbers of each loaded line, once each
  size_t lines = 0;
};

load_reference make_reference(const fuzz_data& d, int min_sup) {
  load_reference ref;
  ref.lines = d.lines.size();
  // A line is a set of numbers: a repeat on it counts and loads once.
  std::vector<std::vector<long long>> sets = d.lines;
  for (auto& line : sets) {
    std::sort(line.begin(), line.end());
    line.erase(std::unique(line.begin(), line.end()), line.end());
  }
  for (const auto& line : sets) {
    for (long long x : line) {
      ref.count_of[x]++;
      if (x + 1 > ref.used) ref.used = x + 1;
    }
  }
  // A support of 0 or less makes every number below used an item, also one that never occurs.
  if (min_sup <= 0) {
    ref.k = ref.used;
  } else {
    for (const auto& [x, c] : ref.count_of) ref.k += c >= min_sup ? 1 : 0;
  }
  for (const auto& line : sets) {
    std::vector<long long> kept;
    for (long long x : line)
      if (ref.count_of[x] >= min_sup) kept.push_back(x);
    if (!kept.empty()) ref.loaded.push_back(kept);
  }
  return ref;
}

// Checks ORX_perm: the k frequent numbers, each once, by decreasing count. Returns number -> index.
std::map<long long, int> check_perm(const load_reference& ref, int min_sup,
                                    const std::string& where) {
  std::map<long long, int> index_of;
  for (int i = 0; i < ORX_nitems; i++) {
    long long x = ORX_perm[i];
    FUZZ_CHECK(x >= 0 && x < ref.used,
               where + "\nperm[" + std::to_string(i) + "] = " + std::to_string(x));
    auto it = ref.count_of.find(x);
    long long c = it == ref.count_of.end() ? 0 : it->second;
    FUZZ_CHECK(c >= min_sup, where + "\ninfrequent number " + std::to_string(x) + " is an item");
    FUZZ_CHECK(index_of.emplace(x, i).second,
               where + "\nnumber " + std::to_string(x) + " twice in perm");
    if (i > 0) {
      auto prev = ref.count_of.find(ORX_perm[i - 1]);
      long long pc = prev == ref.count_of.end() ? 0 : prev->second;
      FUZZ_CHECK(pc >= c, where + "\nperm not by decreasing count at index " + std::to_string(i));
    }
  }
  return index_of;
}

// The loaded records, before preparation. Returns each record's expected item list.
std::vector<std::vector<int>> check_loaded(const load_reference& ref, int min_sup,
                                           const std::string& where) {
  FUZZ_CHECK(ORX_db.aux == ref.k && ORX_nitems == ref.k,
             where + "\nn = " + std::to_string(ORX_nitems) + ", want " + std::to_string(ref.k));
  FUZZ_CHECK(ORX_db.used == static_cast<long long>(ref.loaded.size()),
             where + "\nrecords " + std::to_string(ORX_db.used) + ", want " +
                 std::to_string(ref.loaded.size()));
  FUZZ_CHECK(ORX_db.cap == static_cast<long long>(ref.lines) + 3,
             where + "\nrecord room not lines + 3");
  std::map<long long, int> index_of = check_perm(ref, min_sup, where);
  const QUEUE* recs = ORX_recs(&ORX_db);
  std::vector<std::vector<int>> lists;
  size_t offset = 0;  // the lists follow one another in one block, each ended by its sentinel
  for (int t = 0; t < ORX_db.used; t++) {
    std::vector<int> want;
    for (long long x : ref.loaded[static_cast<size_t>(t)]) want.push_back(index_of.at(x));
    std::sort(want.begin(), want.end());
    const QUEUE& r = recs[t];
    auto rec = [&] { return where + "\nrecord " + std::to_string(t); };
    FUZZ_CHECK(r.head == 0 && r.limit == 1, rec() + ": head or weight not 0, 1");
    FUZZ_CHECK(r.q == ORX_ibuf + offset, rec() + ": list not next in the item block");
    FUZZ_CHECK(r.tail == static_cast<int>(want.size()) &&
                   std::equal(want.begin(), want.end(), r.q) && r.q[r.tail] == ORX_nitems,
               rec() + ": items " + fuzz_join(r.q, static_cast<size_t>(r.tail) + 1) + ", want " +
                   fuzz_join(want.data(), want.size()) + " and the sentinel");
    offset += want.size() + 1;
    lists.push_back(want);
  }
  return lists;
}

// A record as preparation must leave it: the loaded record at pos, with its weight.
struct survivor {
  size_t pos;
  int weight;
};

// Identical lists merge into one record: the first of the set when its length is odd, the last
// when it is even; then records go by decreasing length, ties by decreasing position.
std::vector<survivor> expected_survivors(const std::vector<std::vector<int>>& lists) {
  std::map<std::vector<int>, std::vector<size_t>> sets;
  for (size_t t = 0; t < lists.size(); t++) sets[lists[t]].push_back(t);
  std::vector<survivor> out;
  for (const auto& [list, positions] : sets) {
    size_t pos = list.size() % 2 == 1 ? positions.front() : positions.back();
    out.push_back({pos, static_cast<int>(positions.size())});
  }
  std::sort(out.begin(), out.end(), [&](const survivor& a, const survivor& b) {
    size_t la = lists[a.pos].size(), lb = lists[b.pos].size();
    return la != lb ? la > lb : a.pos > b.pos;
  });
  return out;
}

void check_records(const std::vector<std::vector<int>>& lists, const std::vector<int*>& loaded_q,
                   const std::string& where) {
  std::vector<survivor> want = expected_survivors(lists);
  FUZZ_CHECK(ORX_db.used == static_cast<int>(want.size()),
             where + "\nrecords after merge " + std::to_string(ORX_db.used) + ", want " +
                 std::to_string(want.size()));
  const QUEUE* recs = ORX_recs(&ORX_db);
  long long weights = 0;
  for (int t = 0; t < ORX_db.used; t++) {
    const QUEUE& r = recs[t];
    const survivor& s = want[static_cast<size_t>(t)];
    const std::vector<int>& list = lists[s.pos];
    auto rec = [&] { return where + "\nprepared record " + std::to_string(t); };
    FUZZ_CHECK(r.q == loaded_q[s.pos], rec() + ": not loaded record " + std::to_string(s.pos));
    FUZZ_CHECK(r.limit == s.weight, rec() + ": weight " + std::to_string(r.limit) + ", want " +
                                        std::to_string(s.weight));
    FUZZ_CHECK(r.head == t, rec() + ": head not its position");
    FUZZ_CHECK(r.tail == static_cast<int>(list.size()) &&
                   std::equal(list.begin(), list.end(), r.q) && r.q[r.tail] == ORX_nitems,
               rec() + ": list changed");
    weights += r.limit;
  }
  FUZZ_CHECK(weights == static_cast<long long>(lists.size()),
             where + "\nweights do not add up to the loaded lines");
}

void check_work_areas(int T0, const std::string& where) {
  const int n = ORX_nitems;
  for (int i = 0; i < 2 * n + 2; i++) {
    FUZZ_CHECK(TRSACT_shrink_buf[i] == -1,
               where + "\nTRSACT_shrink_buf[" + std::to_string(i) + "] not -1");
  }
  FUZZ_CHECK(TRSACT_shrink_queue.head == 0 && TRSACT_shrink_queue.tail == 0 &&
                 TRSACT_shrink_queue.limit == n,
             where + "\nTRSACT_shrink_queue not head 0, tail 0, limit n");
  FUZZ_CHECK(TRSACT_shrink_T0 == T0, where + "\nwork areas not sized for the loaded records");
}

// Every occurrence list names, in ascending order, each record once per copy of the item in it;
// its count is the item's number of occurrences in the file.
void check_occurrences(const load_reference& ref, const std::string& where) {
  const int n = ORX_nitems;
  FUZZ_CHECK(ORX_occ.used == n, where + "\nORX_occ.used not n");
  std::vector<std::vector<int>> want(static_cast<size_t>(n));
  const QUEUE* recs = ORX_recs(&ORX_db);
  for (int t = 0; t < ORX_db.used; t++)
    for (int j = 0; j < recs[t].tail; j++) want[static_cast<size_t>(recs[t].q[j])].push_back(t);
  for (int i = 0; i < n; i++) {
    const QUEUE* o = ORX_occ_rec(i);
    const std::vector<int>& w = want[static_cast<size_t>(i)];
    auto it = ref.count_of.find(ORX_perm[i]);
    long long count = it == ref.count_of.end() ? 0 : it->second;
    auto item = [&] { return where + "\noccurrence list of item " + std::to_string(i); };
    FUZZ_CHECK(o->head == 0 && o->limit == count, item() + ": head or count wrong, count " +
                                                      std::to_string(o->limit) + " want " +
                                                      std::to_string(count));
    FUZZ_CHECK(o->tail == static_cast<int>(w.size()) && std::equal(w.begin(), w.end(), o->q),
               item() + ": " + fuzz_join(o->q, static_cast<size_t>(o->tail)) + ", want " +
                   fuzz_join(w.data(), w.size()));
  }
}

void check_search_start(const std::string& where) {
  const int n = ORX_nitems;
  FUZZ_CHECK(ORX_itemset.head == 0 && ORX_itemset.tail == 0 && ORX_itemset.limit == n + 1,
             where + "\nORX_itemset not empty for n elements");
  FUZZ_CHECK(ORX_cand.head == 0 && ORX_cand.tail == 0 && ORX_cand.limit == 2 * n + 3,
             where + "\nORX_cand not empty for 2n + 2 elements");
  FUZZ_CHECK(ORX_pending.head == 0 && ORX_pending.tail == 0 && ORX_pending.limit == 2 * n + 3,
             where + "\nORX_pending not empty for 2n + 2 elements");
  for (int i = 0; i < n; i++) {
    FUZZ_CHECK(ORX_pending.q[n + i] == -1,
               where + "\npending value of " + std::to_string(i) + " not -1");
    FUZZ_CHECK(ORX_ary[i] == 0, where + "\nitem mark of " + std::to_string(i) + " not 0");
  }
  for (int s = 0; s <= n; s++) FUZZ_CHECK(ORX_sc[s] == 0, where + "\nORX_sc not 0");
  FUZZ_CHECK(ORX_maxsize == 0 && ORX_cur_sup == 0, where + "\nORX_maxsize or ORX_cur_sup not 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < FUZZ_MINER_PREFIX) return -1;
  const fuzz_miner_args given = fuzz_miner_decode(data);
  const fuzz_miner_args t = fuzz_miner_settle(given);
  const uint8_t* bytes = data + FUZZ_MINER_PREFIX;
  const size_t len = size - FUZZ_MINER_PREFIX;
  const fuzz_data d = fuzz_read_data(bytes, len);
  if (!fuzz_miner_screen(d, t.min_sup, 1000000, 20000)) return -1;
  const load_reference ref = make_reference(d, t.min_sup);
  const std::string where = fuzz_miner_describe(given, bytes, len);

  fuzz_temp_file file("load-data");
  file.write(bytes, len);
  // Every other input loads on three threads, with the thresholds that keep small data on one
  // thread lowered, half of those counted by sorting: the checks below hold for every path.
  TRSACT_threads = len % 2 ? 3 : 1;
  TRSACT_par_min_bytes = 0;
  TRSACT_par_part_bytes = 1;
  TRSACT_par_part_records = 1;
  TRSACT_par_sparse_too = true;
  TRSACT_par_sorted_too = len % 4 == 3;
  fuzz_miner_load(file.path(), given);
  const std::vector<std::vector<int>> lists = check_loaded(ref, t.min_sup, where);
  if (ORX_db.used > 0) {
    std::vector<int*> loaded_q;
    for (int r = 0; r < ORX_db.used; r++) loaded_q.push_back(ORX_recs(&ORX_db)[r].q);
    const int T0 = ORX_db.used;
    ORX_prepare();
    check_records(lists, loaded_q, where);
    check_work_areas(T0, where);
    check_occurrences(ref, where);
    check_search_start(where);
  }
  ORX_release();
  return 0;
}
