// Faults of a chip or its line, each off unless asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tamblor::sim {

enum class GreetingFault {
    None,
    Random,        // one of the kinds below, chosen by the seed
    Silent,        // the stub never says hello
    Wrong,         // a frame with other bytes
    Unterminated,  // "OHAI" without its closing C0
    Unopened,      // "OHAI" without its opening C0
};

struct FaultConfig {
    bool noiseBeforeReply = false;  // random bytes (never C0) before every reply frame
    double dropRate = 0;            // each frame, in either direction, is lost with this chance
    double corruptRate = 0;         // each frame, in either direction, gets one bit flipped with this chance
    std::uint32_t stallAfter = 0;   // after this many frames from the host, answer nothing more (0: never)
    std::uint32_t resetAfter = 0;   // after this many frames, fall back into the ROM loader (0: never)
    std::vector<std::uint32_t> resetAfterBlocks;  // after each of these counts of data blocks to the stub, the same
    GreetingFault greeting = GreetingFault::None;
    bool ignoreDivider = false;  // the UART keeps its divider whatever a register write says
    bool noRxRing = false;       // the stub answers early as if it had a receive ring, but only the FIFO holds bytes
    std::optional<std::uint32_t> announceWindow;  // the stub's flash begin answer offers this many blocks ahead
    // The first READ_FLASH packet that carries the byte at this flash address reaches the host with
    // the byte inverted: damaged on the line inside a frame that stays whole (the digest is of the flash).
    std::optional<std::uint32_t> damageRead;
};

std::optional<GreetingFault> greetingFaultByName(std::string_view name);

}  // namespace tamblor::sim
