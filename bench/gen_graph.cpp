// gen_graph: writes a random bipartite graph as a rows file (line i: the right neighbours of left
// vertex i, increasing, separated by blanks).
//
//   gen_graph n=N m=M E=DRAWS a=A b=B seed=S out=PATH      (each word may also start with --)
//
// Left vertex i gets the weight (k + 1)^(-1 / (a - 1)) and right vertex j the weight
// (k + 1)^(-1 / (b - 1)), where k runs over a random permutation of each side (the weights of each
// side are shuffled). Then E edges are drawn one at a time, both ends chosen with probability
// proportional to their weights; an edge drawn twice is kept once. Every left vertex has its line,
// an empty one when no edge reached it, so left ids stay line numbers; right vertices that no edge
// reached simply do not occur.
//
// The output is the same on every platform for the same words: the random numbers come from
// xoshiro256** seeded through splitmix64, the weights from a power function built here from the
// four exactly rounded IEEE operations only (no libm, whose last bits differ between platforms; the
// target is compiled without floating-point contraction), and the drawing from integer alias tables
// of weights scaled to integers. The order of the random numbers used: the left shuffle
// (Fisher-Yates from the top), the right shuffle, then for each draw the left end and the right end,
// each end one bucket number then one threshold number (both rejection-sampled, so a number may
// be drawn again).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
  std::uint64_t s[4];

  explicit Rng(std::uint64_t seed) {
    for (auto& word : s) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }

  // Uniform in [0, bound), bound > 0: numbers below 2^64 mod bound are drawn again, so every
  // residue has the same number of preimages.
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
      const std::uint64_t x = next();
      if (x >= threshold) return x % bound;
    }
  }
};

// Natural logarithm of x > 0 from +, -, *, / only: x = f * 2^e with f in [sqrt(1/2), sqrt(2)),
// ln f = 2 atanh(s) with s = (f - 1) / (f + 1), |s| < 0.172, whose series terms shrink by s^2 < 0.03.
double own_log(double x) {
  const double ln2 = 0x1.62e42fefa39efp-1;
  int e = 0;
  double f = std::frexp(x, &e);  // exact: f in [1/2, 1)
  if (f < 0x1.6a09e667f3bcdp-1) {
    f *= 2;
    --e;
  }
  const double s = (f - 1) / (f + 1);
  const double s2 = s * s;
  double term = s, sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= s2;
  }
  return e * ln2 + 2 * sum;
}

// e^y for y <= 0 from +, -, *, / and an exact scaling by a power of two: y = k ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor series.
double own_exp(double y) {
  const double ln2 = 0x1.62e42fefa39efp-1;
  const double k = std::floor(y / ln2 + 0.5);
  const double r = y - k * ln2;
  double term = 1, sum = 1;
  for (int i = 1; i < 30; ++i) {
    term = term * r / i;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

// Walker's alias table over integer weights: bucket k holds cut[k] of total and sends the rest
// to alias[k]. Built in integers, so the same weights give the same table everywhere.
struct Alias {
  std::vector<std::uint64_t> cut;
  std::vector<std::uint32_t> alias;
  std::uint64_t total = 0;

  explicit Alias(const std::vector<std::uint64_t>& weight) {
    const std::size_t n = weight.size();
    for (auto w : weight) total += w;
    // Scaled weights weight[k] * n against a bucket size of total: a bucket of scaled weight
    // below total is small, the rest are large; a small one is filled up from a large one.
    cut.resize(n);
    alias.resize(n);
    std::vector<std::uint64_t> scaled(n);
    std::vector<std::uint32_t> small, large;
    for (std::size_t k = 0; k < n; ++k) {
      scaled[k] = weight[k] * n;
      (scaled[k] < total ? small : large).push_back(static_cast<std::uint32_t>(k));
    }
    while (!small.empty() && !large.empty()) {
      const std::uint32_t s = small.back(), l = large.back();
      small.pop_back();
      cut[s] = scaled[s];
      alias[s] = l;
      scaled[l] -= total - scaled[s];
      if (scaled[l] < total) {
        large.pop_back();
        small.push_back(l);
      }
    }
    // What is left holds exactly one bucket each (the sums balance in integers).
    for (auto k : large) cut[k] = total, alias[k] = k;
    for (auto k : small) cut[k] = total, alias[k] = k;
  }

  std::uint32_t draw(Rng& rng) const {
    const std::uint64_t k = rng.below(cut.size());
    return rng.below(total) < cut[k] ? static_cast<std::uint32_t>(k) : alias[k];
  }
};

// Weights (k + 1)^(-1 / (exponent - 1)) for k < count, scaled by 2^32 and rounded down, then
// shuffled. The largest is 2^32, so count * 2^32 stays far below 2^64 for count < 2^31.
std::vector<std::uint64_t> weights(std::uint64_t count, double exponent, Rng& rng) {
  std::vector<std::uint64_t> w(count);
  const double power = -1.0 / (exponent - 1.0);
  for (std::uint64_t k = 0; k < count; ++k) {
    const double v = own_exp(power * own_log(static_cast<double>(k + 1)));
    w[k] = static_cast<std::uint64_t>(std::ldexp(v, 32));
    if (w[k] == 0) w[k] = 1;  // every vertex can be drawn
  }
  for (std::uint64_t i = count; i > 1; --i) std::swap(w[i - 1], w[rng.below(i)]);
  return w;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "gen_graph: %s\nusage: gen_graph n=N m=M E=DRAWS a=A b=B seed=S out=PATH "
               "(N, M below 2^31; A, B above 1; PATH - for standard output)\n",
               why);
  std::exit(2);
}

std::uint64_t parse_count(const std::string& key, const std::string& v, std::uint64_t max) {
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) usage(("bad " + key).c_str());
  errno = 0;
  const unsigned long long x = std::strtoull(v.c_str(), nullptr, 10);
  if (errno != 0 || x > max) usage((key + " is too large").c_str());
  return x;
}

double parse_exponent(const std::string& key, const std::string& v) {
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || !(x > 1.0) || !(x < 1e6)) usage(("bad " + key + " (above 1)").c_str());
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t n = 0, m = 0, draws = 0, seed = 1;
  double a = 2.5, b = 2.5;
  std::string out;
  bool have_n = false, have_m = false, have_e = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0) word = word.substr(2);
    const auto eq = word.find('=');
    if (eq == std::string::npos) usage(("not a KEY=VALUE word: " + std::string(argv[i])).c_str());
    const std::string key = word.substr(0, eq), v = word.substr(eq + 1);
    if (key == "n") n = parse_count(key, v, 0x7fffffff), have_n = true;
    else if (key == "m") m = parse_count(key, v, 0x7fffffff), have_m = true;
    else if (key == "E") draws = parse_count(key, v, 1ULL << 40), have_e = true;
    else if (key == "a") a = parse_exponent(key, v);
    else if (key == "b") b = parse_exponent(key, v);
    else if (key == "seed") seed = parse_count(key, v, ~0ULL);
    else if (key == "out") out = v;
    else usage(("unknown word " + key).c_str());
  }
  if (!have_n || !have_m || !have_e || out.empty()) usage("n, m, E and out are required");
  if ((n == 0 || m == 0) && draws > 0) usage("edges need vertices on both sides");

  Rng rng(seed);
  const std::vector<std::uint64_t> left_w = weights(n, a, rng);
  const std::vector<std::uint64_t> right_w = weights(m, b, rng);
  std::vector<std::uint64_t> edges;
  edges.reserve(draws);
  if (draws > 0) {
    const Alias left(left_w), right(right_w);
    for (std::uint64_t d = 0; d < draws; ++d) {
      const std::uint64_t l = left.draw(rng);
      const std::uint64_t r = right.draw(rng);
      edges.push_back(l << 32 | r);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  FILE* f = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "gen_graph: cannot open %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<char> buf;
  buf.reserve(1 << 20);
  bool ok = true;
  auto flush = [&] {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) ok = false;
    buf.clear();
  };
  std::size_t e = 0;
  for (std::uint64_t row = 0; row < n; ++row) {
    bool first = true;
    for (; e < edges.size() && (edges[e] >> 32) == row; ++e) {
      if (!first) buf.push_back(' ');
      first = false;
      char digits[12];
      int len = 0;
      std::uint64_t v = edges[e] & 0xffffffffULL;
      do digits[len++] = static_cast<char>('0' + v % 10), v /= 10; while (v);
      while (len) buf.push_back(digits[--len]);
    }
    buf.push_back('\n');
    if (buf.size() >= (1 << 20) - 4096) flush();
  }
  flush();
  if (std::fflush(f) != 0) ok = false;
  if (f != stdout && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_graph: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "gen_graph: %zu edges from %llu draws\n", edges.size(),
               static_cast<unsigned long long>(draws));
  return 0;
}
