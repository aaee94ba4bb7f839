// The tests' random numbers: splitmix64, the same numbers on every platform, unlike the
// library's distributions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Each draw steps the single state word and scrambles a copy, so the seed and the order of calls
// fix every later value.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // For n of 1 or less this returns 0 without advancing the state.
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }
  size_t index(size_t n) { return n <= 1 ? 0 : static_cast<size_t>(next() % n); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // v must not be empty, since index(0) still yields 0.
    return v[index(v.size())];
  }
  template <class T>
  void shuffle(std::vector<T>& v) {
    // Position i - 1 swaps with one of 0 .. i - 1, itself included, then stays fixed.
    for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[index(i)]);
  }
};
