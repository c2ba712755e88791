// The RTC watchdog the ROM leaves running, against the stub's core: switched off by the stub it
// lets the stub wait for the host as long as it likes; switched on again, the stub's waiting
// alone runs it out and the chip falls back into its ROM loader.
#include "protocol_ops.h"

#include "watchdog.h"

#include <gtest/gtest.h>

#include <string>

using namespace simtest;

namespace {

TEST(Watchdog, StubWaitingUnfedIsResetIntoTheRom) {
    SimProcess sim({"--chip", "32", "--watchdog-ms", "500"});
    ASSERT_TRUE(sim.started());
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    ASSERT_TRUE(startStub(port, Esp32StubCode));
    EXPECT_TRUE(port.readUntilQuiet(1000, 2000).empty()) << "the stub switched the watchdog off";
    auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0u) << "the stub answers";

    const auto w = *tamblor::sim::rtcWatchdog(tamblor::sim::Family::Esp32);
    r = port.command(WRITE_REG, words({w.wprotect, tamblor::sim::WatchdogKey, ~0u, 0, w.config0, w.romConfig0, ~0u, 0,
                                       w.wprotect, 0, ~0u, 0}));
    ASSERT_TRUE(r);
    const Bytes boot = port.readUntilQuiet(1000, 3000);
    EXPECT_NE(std::string(boot.begin(), boot.end()).find("waiting for download"), std::string::npos)
        << "the boot text of the reset";
    r = syncUp(port);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0x20120707u) << "the ROM loader answers, the stub is gone";
}

}  // namespace
