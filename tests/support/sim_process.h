// tamblor-sim as a child process: started with its arguments, its first
// line ("tamblor-sim: serving ESP32 on /dev/pts/7") read, the device taken
// from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child.h"

namespace tamblor::test {

inline constexpr int kSimulatorStartTimeoutMs = 10000;

class SimulatorProcess : public OutputChild {
public:
    // argv[0] is the simulator's path; `env` as for OutputChild.
    explicit SimulatorProcess(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = {});

    const std::string& firstLine() const { return firstLine_; }
    const std::string& device() const { return device_; }  // empty when it did not start serving

private:
    std::string firstLine_;
    std::string device_;
};

}  // namespace tamblor::test
