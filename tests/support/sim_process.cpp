/*
 * Starts the simulator as a child, waits for its first output line and takes the device path from
 * it.
 */
#include "sim_process.h"

#include <string_view>

namespace tamblor::test {

namespace {
constexpr std::string_view kServingPrefix = "tamblor-sim: serving ";
}  // namespace

SimulatorProcess::SimulatorProcess(std::vector<std::string> argv, std::optional<std::vector<std::string>> env)
    : OutputChild(std::move(argv), std::move(env)) {
    if (!started()) return;
    firstLine_ = readLine(kSimulatorStartTimeoutMs);
    std::size_t on = firstLine_.rfind(" on ");
    // The last " on " counts; its four characters are skipped.
    if (firstLine_.starts_with(kServingPrefix) && on != std::string::npos) device_ = firstLine_.substr(on + 4);
}

}  // namespace tamblor::test
