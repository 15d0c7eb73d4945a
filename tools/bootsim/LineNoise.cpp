#include "LineNoise.h"

namespace {

constexpr double TwoTo64 = 18446744073709551616.0;

std::mt19937_64 Seeded(std::uint64_t seed, TLineDirection direction)
{
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(direction)};
    return std::mt19937_64(sequence);
}

} // namespace

TLineNoise::TLineNoise(double rate, std::uint64_t seed, TLineDirection direction)
    : Always_(rate >= 1.0),
      // A plain comparison of raw draws, not a library distribution, whose
      // results may differ from one standard library to another.
      Threshold_(rate > 0.0 && rate < 1.0 ? static_cast<std::uint64_t>(rate * TwoTo64) : 0),
      Random_(Seeded(seed, direction))
{
}

bool TLineNoise::Flips()
{
    const std::uint64_t draw = Random_();
    return Always_ || draw < Threshold_;
}

std::uint8_t TLineNoise::Cross(std::uint8_t byte)
{
    // Without a threshold (rate 0, or 1) no draw could change the byte: none is made.
    if (Threshold_ == 0)
        return Always_ ? static_cast<std::uint8_t>(~byte) : byte;
    // One draw a bit whatever the rate, so a seed means the same draws at every rate.
    unsigned flips = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (Flips())
            flips |= 1u << bit;
    }
    return static_cast<std::uint8_t>(byte ^ flips);
}
