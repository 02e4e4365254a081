#pragma once
// Seeded arithmetic that sealed recipes depend on: FNV-1a over UTF-16 code units, the
// double-precision linear congruential step, Mulberry32, and rounding halves up.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu::core {

// 32-bit FNV-1a (offset basis 0x811c9dc5, prime 0x01000193), one round per UTF-16 code unit
// of `text` (the whole unit XORed in), product modulo 2^32.
std::uint32_t fnv1a(std::string_view text);
// 8 lower-case hexadecimal digits, zero padded.
std::string hex8(std::uint32_t value);

// One step of seed = (seed * 1103515245 + 12345) where the product and the sum are each
// rounded to the nearest double, then the double's integer value is taken modulo 2^32 and
// masked with 0x7fffffff. Exact 64-bit integer arithmetic gives different numbers once the
// product passes 2^53; sealed rooms and shuffles depend on the double-precision result.
std::uint32_t lcgNext(double seed);

// Mulberry32: each next() returns a number in [0, 1).
class Mulberry32 {
  public:
    explicit Mulberry32(std::uint32_t seed) : state_(seed) {}
    double next();
    std::uint32_t nextUint32();

  private:
    std::uint32_t state_;
};

// Math.round: halves go up (-2.5 -> -2), non-finite values pass through.
double roundHalfUp(double value);

}  // namespace tovu::core
