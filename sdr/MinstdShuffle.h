#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

namespace vesk::halvane {

// The minimal-standard generator's seed from the monotonic clock: the low 32 bits of its
// count in nanoseconds, reduced modulo 2^31 - 1 (0 becomes 1, which the generator needs).
inline std::uint32_t minstdSeedFromClock()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::uint32_t seed = static_cast<std::uint32_t>(ns) % 2147483647u;
    return seed == 0 ? 1u : seed;
}

// Uniform Fisher–Yates shuffle driven by std::minstd_rand (multiplier 48271, modulus
// 2^31 - 1). std::shuffle is not used because how it maps generator output to indices is
// the library's choice; here every index is drawn by rejection, so no position is favoured
// and a seed gives the same order everywhere.
template <typename List>
void minstdShuffle(List &list, std::uint32_t seed)
{
    std::minstd_rand generator(seed);
    // The generator yields 1 .. 2^31 - 2: that many equally likely values.
    constexpr std::uint64_t kValues = std::minstd_rand::max() - std::minstd_rand::min() + 1;
    const auto size = static_cast<std::uint64_t>(list.size());
    for (std::uint64_t i = size; i > 1; --i) {
        const std::uint64_t bound = i; // draw j in [0, i - 1]
        const std::uint64_t limit = kValues - kValues % bound;
        std::uint64_t value = 0;
        do {
            value = generator() - std::minstd_rand::min();
        } while (value >= limit);
        const std::uint64_t j = value % bound;
        using Index = decltype(list.size());
        using std::swap;
        swap(list[static_cast<Index>(i - 1)], list[static_cast<Index>(j)]);
    }
}

} // namespace vesk::halvane
