/*
 * Runs tamblor on a simulator's port with the fixture's settings and work folder, and cuts the
 * connection report off its output.
 */
#include "sim_run.h"

namespace tamblor::e2e {

std::string actionOutput(const RunResult& r) {
    std::size_t mac = r.out.find("MAC: ");
    // The prefix keeps the whole output visible when a test's comparison fails.
    if (mac == std::string::npos) return "(no connection) " + r.out;
    std::size_t end = r.out.find('\n', mac);
    return end == std::string::npos ? std::string() : r.out.substr(end + 1);
}

void SimRun::SetUp() {
    if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
}

RunResult SimRun::tamblor(const Simulator& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"-p", sim.port()});
    return runTamblor(args, {.env = {settings.env()}, .cwd = work.path()});
}

}  // namespace tamblor::e2e
