#pragma once

#include <cstdint>
#include <random>

// Which way a byte crosses the line: each direction draws from a generator of
// its own, so its flips depend only on the bytes sent that way, never on how
// the two directions happened to interleave.
enum class TLineDirection : std::uint32_t { ToDevice = 0, ToHost = 1 };

// --bit-errors: every bit of every byte that crosses the line is flipped with
// probability Rate, from a generator seeded with --seed. The same seed flips
// the same bits of the same byte sequence, run after run.
class TLineNoise {
public:
    TLineNoise(double rate, std::uint64_t seed, TLineDirection direction);

    // The byte as it arrives at the far end.
    std::uint8_t Cross(std::uint8_t byte);

private:
    bool Flips();

    bool Always_;                // rate 1: 2^64 does not fit the threshold
    std::uint64_t Threshold_;    // a draw below it flips the bit
    std::mt19937_64 Random_;
};
