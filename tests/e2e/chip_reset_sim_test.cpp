// A chip that resets into its ROM loader while the stub writes: tamblor starts the stub again once
// and sends only what is still missing; a second reset ends the run with one clear line.
#include <gtest/gtest.h>

#include <filesystem>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

constexpr std::uint32_t kAddress = 0x10000;

struct ResetWrite : FlashSim {
    const std::string data = pattern(200000, 21);
    void SetUp() override {
        FlashSim::SetUp();
        writeFile(work.file("app.bin"), data);
    }
    // The data blocks a write of the file onto blank flash sends.
    std::size_t blocksOfOneWrite() {
        Simulator sim({"--chip", "32", "--flash", work.file("count.flash")});
        RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        return countOf(sim.log(), "host FLASH_DEFL_DATA");
    }
};

TEST_F(ResetWrite, OneResetAtAnyBlockIsRejoinedAndTheFlashHoldsTheFile) {
    const std::size_t blocks = blocksOfOneWrite();
    ASSERT_GT(blocks, 4u);
    const struct {
        const char* when;
        std::size_t block;
    } cases[] = {{"early", 1}, {"middle", blocks / 2}, {"last", blocks}};
    for (const auto& c : cases) {
        std::filesystem::remove(flashPath);
        Simulator sim({"--chip", "32", "--flash", flashPath, "--reset-after-block", std::to_string(c.block)});
        RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
        const std::string out = normalise(actionOutput(r));
        EXPECT_EQ(r.exitCode, 0) << c.when << "\n" << out;
        EXPECT_EQ(countOf(out, "The chip reset during the write: connecting again to write what is still missing.\n"),
                  1u)
            << c.when << "\n"
            << out;
        EXPECT_EQ(countOf(out, "running."), 2u) << c.when << ": the stub started again\n" << out;
        EXPECT_TRUE(out.ends_with(verifiedLine(kAddress, data))) << c.when << "\n" << out;
        EXPECT_TRUE(flash(sim) == flashWith(kAddress, data)) << c.when;
    }
}

TEST_F(ResetWrite, ASecondResetEndsTheRunWithOneLineSayingWhatToCheck) {
    Simulator sim({"--chip", "32", "--flash", flashPath, "--reset-after-block", "2", "--reset-after-block", "5"});
    RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
    const std::string out = actionOutput(r);
    EXPECT_EQ(r.exitCode, 2) << out;
    EXPECT_TRUE(out.ends_with("\nThe chip reset twice during the write: check its power supply and the cable.\n"))
        << out;
    EXPECT_FALSE(r.timedOut);
}

}  // namespace
}  // namespace tamblor::e2e
