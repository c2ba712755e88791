// A rack of boards in one command: N simulated chips written with the same
// payload by one tamblor, beside one board written alone; the wall time of
// both and the host's CPU time and memory per board.
#pragma once

#include "runs.h"

#include <cstdint>
#include <string>

namespace tamblor::bench {

struct RackRun {
    unsigned boards = 0;
    Measured tamblor;
    std::string failure;  // empty when every board's flash holds the payload
};

RackRun runRackWrite(const Tools& tools, const Payload& payload, unsigned boards, std::uint32_t baud,
                     std::uint32_t latencyMs, const std::string& folder);

// The report's section on the two runs.
std::string rackSection(const Payload& payload, std::uint32_t baud, std::uint32_t latencyMs, const RackRun& one,
                        const RackRun& many);

}  // namespace tamblor::bench
