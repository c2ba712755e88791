// --emulate-stub: the stub images, uploaded through the ROM loader as a host uploads them, run as
// machine code in the emulator (RISC-V in unicorn, Xtensa on qemu-system-xtensa) and serve the
// flash requests over the pseudo-terminal.
#include "protocol_ops.h"

#include "chip_family.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

using namespace simtest;

namespace {

#ifdef TAMBLOR_SIM_EMULATION

constexpr std::uint32_t RamBlock = 6144;
constexpr std::size_t Trailer = 2;

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

Bytes readImage(int id) {
    std::ifstream in(std::string(TAMBLOR_STUB_IMAGE_DIR) + "/stub_" + std::to_string(id) + ".bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// MEM_BEGIN, MEM_DATA and MEM_END for every segment; true when the code greets.
bool upload(Port& port, const Bytes& image) {
    std::size_t pos = 8;
    for (unsigned i = 0; i < image[1]; ++i) {
        const std::uint32_t addr = le32(image, pos), len = le32(image, pos + 4);
        pos += 8;
        if (len != 0) {
            const std::uint32_t blocks = (len + RamBlock - 1) / RamBlock;
            if (!port.command(MEM_BEGIN, words({len, blocks, RamBlock, addr}))) return false;
            for (std::uint32_t seq = 0; seq < blocks; ++seq) {
                const std::size_t from = pos + seq * RamBlock;
                const Bytes block(image.begin() + long(from),
                                  image.begin() + long(from + std::min(RamBlock, len - seq * RamBlock)));
                const auto r = port.command(MEM_DATA, dataBlock(seq, block), checksum(block));
                // The answer is its status trailer alone: 2 bytes from the ESP8266, 4 from the others.
                if (!r || r->payload.size() < 2 || r->payload[0] != 0) return false;
            }
        }
        pos += (len + 3) & ~3u;
    }
    if (!port.command(MEM_END, words({0, le32(image, 4)}))) return false;
    const auto hello = port.readFrame();
    return hello && *hello == Bytes{'O', 'H', 'A', 'I'};
}

struct EmulatedChip {
    const char* chip;
    int stubId;
};

class EmulatedStub : public ::testing::TestWithParam<EmulatedChip> {};

TEST_P(EmulatedStub, WritesReadsHashesAndErasesThroughTheRealImage) {
    SimProcess sim({"--chip", GetParam().chip, "--emulate-stub"});
    ASSERT_TRUE(sim.started());
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    ASSERT_TRUE(upload(port, readImage(GetParam().stubId)));

    auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0u);
    EXPECT_EQ(r->payload, (Bytes{0, 0}));

    Bytes image(20000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t((i * 7) ^ (i >> 8));
    Bytes packed = zlibCompress(image);
    const std::uint32_t blocks = std::uint32_t((packed.size() + 255) / 256);
    packed.resize(blocks * 256, 0xFF);
    r = port.command(FLASH_DEFL_BEGIN, words({std::uint32_t(image.size()), blocks, 256, 0x10000}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(Trailer), 0);
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const Bytes block(packed.begin() + seq * 256, packed.begin() + (seq + 1) * 256);
        r = port.command(FLASH_DEFL_DATA, dataBlock(seq, block), checksum(block));
        ASSERT_TRUE(r) << "block " << seq;
        ASSERT_EQ(r->status(Trailer), 0) << "block " << seq << " error " << int(r->error(Trailer));
    }

    r = port.command(SPI_FLASH_MD5, words({0x10000, std::uint32_t(image.size()), 0, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data(Trailer), md5Raw(image));

    ASSERT_TRUE(port.command(READ_FLASH, words({0x10000, 5000, 1024, 4})));
    Bytes read;
    while (read.size() < 5000) {
        const auto packet = port.readFrame();
        ASSERT_TRUE(packet);
        read.insert(read.end(), packet->begin(), packet->end());
        port.writeFrame(words({std::uint32_t(read.size())}));
    }
    EXPECT_EQ(read, Bytes(image.begin(), image.begin() + 5000));
    const auto digest = port.readFrame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5Raw(read));

    r = port.command(ERASE_FLASH, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(Trailer), 0);
    r = port.command(SPI_FLASH_MD5, words({0x10000, std::uint32_t(image.size()), 0, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data(Trailer), md5Raw(Bytes(image.size(), 0xFF)));

    ASSERT_TRUE(port.command(CHANGE_BAUDRATE, words({460800, 115200})));
    port.setBaud(460800);
    // The stub lets its answer drain from the line before it switches, as a host waits for.
    r = syncUp(port);
    ASSERT_TRUE(r) << "the emulated stub reprogrammed its divider for the new rate";
    EXPECT_EQ(r->value, 0u);
}

// The image switches off the RTC watchdog that the ROM leaves running, so a chip erase longer
// than the watchdog's time goes through. Switched on again, the image's feeds after each sector
// keep a write alive, but the chip erase (one ROM call) outlasts it: the chip resets into its ROM.
// Between two feeds a sector's data crosses the line (357 ms at 115200 baud) and is erased.
TEST_P(EmulatedStub, SwitchesTheWatchdogOffAndIsResetWhenItRunsUnfed) {
    SimProcess sim({"--chip", GetParam().chip, "--emulate-stub", "--watchdog-ms", "1000", "--erase-chip-ms", "2500",
                    "--erase-sector-us", "200000"});
    ASSERT_TRUE(sim.started());
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    ASSERT_TRUE(upload(port, readImage(GetParam().stubId)));
    auto r = port.command(ERASE_FLASH, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(Trailer), 0);

    using namespace tamblor::sim;
    const auto w = rtcWatchdog(*familyByName(GetParam().chip));
    ASSERT_TRUE(w);
    // Behind its write key where it has one (the ESP8266's has none).
    r = port.command(WRITE_REG, w->wprotect ? words({w->wprotect, WatchdogKey, ~0u, 0, w->config0, w->romConfig0, ~0u,
                                                     0, w->wprotect, 0, ~0u, 0})
                                            : words({w->config0, w->romConfig0, ~0u, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(Trailer), 0);
    ASSERT_TRUE(port.command(FLASH_BEGIN, words({3 * 4096, 3, 4096, 0})));
    const Bytes block(4096, 0x3C);
    // Polling a 200 ms erase through the controller's registers costs QEMU thousands of stops:
    // seconds of the host's time (not the chip's, which the watchdog counts) on a loaded machine.
    constexpr int kSlowEmulationReplyMs = 20000;
    for (std::uint32_t seq = 0; seq < 3; ++seq) {
        r = port.command(FLASH_DATA, dataBlock(seq, block), checksum(block), kSlowEmulationReplyMs);
        ASSERT_TRUE(r) << "block " << seq << ": fed after every sector";
        EXPECT_EQ(r->status(Trailer), 0);
    }

    port.sendRequest(ERASE_FLASH, {});
    EXPECT_FALSE(port.readReply(QuietMs + 2500)) << "reset while erasing";
    r = syncUp(port);
    ASSERT_TRUE(r) << "the ROM loader answers again";
    EXPECT_EQ(r->value, 0x20120707u) << "the ROM's value, not the stub's 0";
}

INSTANTIATE_TEST_SUITE_P(RiscV, EmulatedStub,
                         ::testing::Values(EmulatedChip{"32C3", 5}, EmulatedChip{"32C2", 12}, EmulatedChip{"32C6", 13},
                                           EmulatedChip{"32H2", 16}, EmulatedChip{"32P4", 18}),
                         [](const auto& info) { return std::string("Esp") + info.param.chip; });

// Since its bytes go through the ROM's routines the ESP8266's image keeps up here as well.
INSTANTIATE_TEST_SUITE_P(Xtensa, EmulatedStub,
                         ::testing::Values(EmulatedChip{"8266", 66}, EmulatedChip{"32", 32}, EmulatedChip{"32S2", 2},
                                           EmulatedChip{"32S3", 9}),
                         [](const auto& info) { return std::string("Esp") + info.param.chip; });

// Without qemu-system-xtensa on the PATH an Xtensa chip is refused at start, never served by the
// host-built core instead; a RISC-V chip (unicorn is built in) is served.
TEST(EmulatedStubRefusal, XtensaChipWithoutItsEmulatorIsRefusedAtStart) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    SimProcess xtensa({"--chip", "32", "--emulate-stub"});
    SimProcess riscv({"--chip", "32C3", "--emulate-stub"});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(xtensa.started()) << xtensa.firstLine();
    EXPECT_EQ(xtensa.waitExit(), 2);
    EXPECT_TRUE(riscv.started()) << riscv.firstLine();
}

// Code that is no stub image crashes the emulated chip: nothing greets.
TEST(EmulatedStubGarbage, DownloadedGarbageCrashesTheChip) {
    SimProcess sim({"--chip", "32C3", "--emulate-stub"});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    EXPECT_FALSE(startStub(port, 0x40380000));
    port.sendRequest(SYNC, syncPayload());
    EXPECT_FALSE(port.readReply(QuietMs));
}

#else

TEST(EmulatedStub, NeedsUnicorn) {
    GTEST_SKIP() << "built without libunicorn-dev: RISC-V stub images are not executed";
}

#endif

}  // namespace
