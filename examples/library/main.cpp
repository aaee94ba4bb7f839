// Prints a data file's closed itemsets at minimum support 2 in ORXnew's format, then their count.
#include <bicliques/bicliques.hpp>

#include <cstdio>

int main(int argc, char** argv) try {
  bicliques::Options options;
  options.min_support = 2;
  const long long count = bicliques::closed_itemsets(
      bicliques::read(argc > 1 ? argv[1] : "examples/baskets.dat"), options,
      [](const std::int32_t* items, std::size_t n, std::int64_t support) {
        std::printf("%zu", n);
        for (std::size_t i = 0; i < n; ++i) std::printf(" %ld", static_cast<long>(items[i]));
        std::printf(" %lld\n", static_cast<long long>(support));
        return true;
      });
  std::printf("%lld\n", count);
  return 0;
} catch (const std::exception& e) {  // bicliques::Error (the programs' message) or bad_alloc
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
