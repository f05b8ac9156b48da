// Deterministic draws for audio made in tests: the same numbers on every
// machine and library (a 64-bit LCG, normal values by Box-Muller).
#pragma once

#include <cmath>
#include <cstdint>

class Draws {
 public:
  explicit Draws(uint64_t seed) : x_(seed) {}
  // Uniform in [0, 1).
  double uniform() {
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(x_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double normal() {
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
  // Uniform in 0 .. n - 1.
  int below(int n) { return static_cast<int>(uniform() * n); }

 private:
  uint64_t x_;
};
