// The random sequence of the directory generator: the same numbers for the
// same seed on every machine, so that generated files can be compared.
#ifndef VELMORA_TESTING_GENERATOR_RANDOM_H_
#define VELMORA_TESTING_GENERATOR_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// splitmix64: fast, and good enough to make data that does not repeat.
struct GeneratorRandom {
  std::uint64_t& state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n <= 2^32; the tiny bias is irrelevant here.
  std::uint64_t below(std::uint64_t n) { return ((next() >> 32) * n) >> 32; }
  std::int64_t range(std::int64_t lo, std::int64_t hi) {  // inclusive
    return lo + static_cast<std::int64_t>(
                    below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&list)[N]) {
    return list[below(N)];
  }
};

#endif  // VELMORA_TESTING_GENERATOR_RANDOM_H_
