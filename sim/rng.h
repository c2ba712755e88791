// A small seeded generator (xorshift64*), the same on every platform, so a
// seed reproduces a run of faults exactly.
#pragma once

#include <cstdint>

namespace tamblor::sim {

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
        if (state_ == 0) state_ = 1;
    }

    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

    // 0 .. bound - 1; bound must be above 0.
    std::uint32_t below(std::uint32_t bound) { return std::uint32_t((next() >> 32) % bound); }

    // True with probability p (0 never, 1 always).
    bool chance(double p) {
        if (p <= 0) return false;
        if (p >= 1) return true;
        return double(next() >> 11) * (1.0 / 9007199254740992.0) < p;
    }

    std::uint8_t byte() { return std::uint8_t(next() >> 56); }

private:
    std::uint64_t state_;
};

}  // namespace tamblor::sim
