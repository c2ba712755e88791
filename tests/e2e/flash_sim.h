// Shared ground of the flash tests against tamblor-sim: a fixture with test-made
// stubs and a flash file, and helpers for transcripts and flash contents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "sim_peer.h"
#include "sim_run.h"
#include "stub_files.h"

namespace tamblor::e2e {

constexpr std::size_t kFlashSize = 4 * 1024 * 1024;  // the simulator's default

// Times and rates vary from run to run; they become "#" (progress lines lose them).
std::string normalise(const std::string& text);
// The progress lines a transfer of `total` bytes in pieces of `step` writes to
// a pipe while its count goes from `from` to `to` (one per 10 % step reached,
// rates normalised away), e.g. progressLines("Reading at 0x1000", 4096, 1024, 0, 4096).
std::string progressLines(const std::string& label, std::uint64_t total, std::uint64_t step, std::uint64_t from,
                          std::uint64_t to);
// Bytes that do not repeat, from a seed.
std::string pattern(std::size_t length, unsigned seed);
std::string erased(std::size_t length);
// The line a verified write prints for `bytes` written at `address`.
std::string verifiedLine(std::uint32_t address, const std::string& bytes);
// Flash contents with `bytes` at `offset` and erased bytes elsewhere.
std::string flashWith(std::size_t offset, const std::string& bytes);
std::string gunzip(const std::string& path);
// How often `what` occurs in `text`, overlaps included.
std::size_t countOf(const std::string& text, const std::string& what);
void writeGzip(const std::string& path, const std::string& bytes);

struct FlashSim : testing::Test {
    Settings settings;
    TempDir work, stubs, noStubs;
    std::string flashPath;
    void SetUp() override;
    // tamblor on the simulator's port, in `work`, with the test-made stubs
    // unless the options name other ones.
    RunResult tamblor(const Simulator& sim, std::vector<std::string> args, RunOptions options = {});
    // Ends the simulator, which writes its flash file, and reads that.
    std::string flash(Simulator& sim);
};

}  // namespace tamblor::e2e
