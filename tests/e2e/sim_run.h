// The ground most tests against tamblor-sim share: fresh settings, a work
// folder, tamblor run there on the simulator's port, and the part of its
// output that belongs to the action.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {

// What a run printed after the connection report (behind the MAC line).
std::string actionOutput(const RunResult& r);

struct SimRun : testing::Test {
    Settings settings;
    TempDir work;
    void SetUp() override;
    RunResult tamblor(const Simulator& sim, std::vector<std::string> args);
};

}  // namespace tamblor::e2e
