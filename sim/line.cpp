/*
 * Integer arithmetic and byte scans that model rate mismatch, noise and delay on the serial line.
 */
#include "line.h"

#include "protocol.h"

namespace tamblor::sim {

bool ratesMatch(std::uint32_t a, std::uint32_t b) {
    if (a == 0 || b == 0) return false;
    const std::uint64_t hi = a > b ? a : b;
    const std::uint64_t lo = a > b ? b : a;
    // Allows 3 per cent of the lower rate: 74800 and 74880 give 8000 <= 224400. The factor 100
    // needs the 64-bit operands.
    return (hi - lo) * 100 <= lo * 3;
}

bool containsSyncRun(ByteView bytes) {
    constexpr int RunLength = 16;
    int run = 0;
    for (std::uint8_t b : bytes) {
        run = b == SyncFill ? run + 1 : 0;
        if (run >= RunLength) return true;
    }
    return false;
}

void garble(Bytes& bytes, Rng& rng) {
    for (std::uint8_t& b : bytes) b = rng.byte();
}

std::uint64_t wireTimeUs(std::size_t bytes, std::uint32_t baud) {
    constexpr std::uint64_t BitsPerByte = 10;
    if (baud == 0) return 0;
    // Rounds down: 1000 bytes at 115200 baud take 86805 us.
    return std::uint64_t(bytes) * BitsPerByte * 1000000 / baud;
}

}  // namespace tamblor::sim
