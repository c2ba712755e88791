// The arguments of read_mem ("addr") and write_mem ("addr:value[:mask]"),
// checked as a whole before anything is sent to the chip.
#pragma once

#include <cstdint>
#include <string>

#include "base/options.h"

namespace tamblor {

constexpr std::uint32_t kFullMask = 0xFFFFFFFF;

struct RegisterWrite {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint32_t mask = kFullMask;
};

// Why the text is no read_mem or write_mem argument; empty when it is one.
std::string readMemArgProblem(const char* text, std::uint32_t& address);
std::string writeMemArgProblem(const char* text, RegisterWrite& write);

// Each prints one line naming the first bad argument; false when there is one.
[[nodiscard]] bool checkReadMemArgs(ActionArgs args);
[[nodiscard]] bool checkWriteMemArgs(ActionArgs args);

}  // namespace tamblor
