// The executable as a user and a test harness meet it: its first line, the
// device link, the flash file, signals, the log and its other options.
#include "protocol_ops.h"
#include "temp_dir.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>

using namespace simtest;
namespace fs = std::filesystem;

namespace {

using tamblor::test::TempDir;

// A file that can't be opened reads as empty, so the tests that index into a flash image assert
// its size first.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the file is complete before a test starts a simulator on it.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes one plain block through the stub.
void stubWrite(Port& port, std::uint32_t offset, const Bytes& block) {
    // The words are the size to erase, the number of blocks, the block size and the offset. A
    // failed ASSERT only leaves this helper; the calling test goes on and meets the failure in its
    // own checks.
    ASSERT_TRUE(
        port.command(FLASH_BEGIN, words({std::uint32_t(block.size()), 1, std::uint32_t(block.size()), offset})));
    const auto r = port.command(FLASH_DATA, dataBlock(0, block), checksum(block));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0, 0}));
}

// Without a reply the result is empty, which equals no digest, so the caller's comparison fails
// instead of passing by accident.
Bytes stubMd5(Port& port, std::uint32_t offset, std::uint32_t length) {
    const auto r = port.command(SPI_FLASH_MD5, words({offset, length, 0, 0}));
    return r ? r->data(2) : Bytes{};
}

TEST(Process, Esp8266OnALinkServesAndWritesItsFlashOnSigterm) {
    TempDir dir;
    const std::string link = dir.file("esp"), flash = dir.file("flash.bin");
    SimProcess sim({"--chip", "8266", "--link", link, "--flash", flash, "--flash-size", "1MB"});
    ASSERT_TRUE(sim.started()) << sim.firstLine();
    EXPECT_EQ(sim.firstLine(), "tamblor-sim: serving ESP8266 on " + sim.device());
    EXPECT_EQ(fs::read_symlink(link).string(), sim.device());
    {
        // The port closes at the end of this block, so the host has let go of the device before
        // the signal is sent.
        Port port(link);
        ASSERT_TRUE(syncUp(port));
        ASSERT_TRUE(startStub(port, 0x4010D000));
        stubWrite(port, 0x1000, Bytes(1024, 0x42));
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
    const Bytes written = readFile(flash);
    // The file holds the whole flash, not just the written part. The offsets below are the byte
    // before the block, its first byte and its last, 0x1000 + 1024 - 1.
    ASSERT_EQ(written.size(), 1u << 20);
    EXPECT_EQ(written[0x0FFF], 0xFF);
    EXPECT_EQ(written[0x1000], 0x42);
    EXPECT_EQ(written[0x13FF], 0x42);
    // symlink_status looks at the link itself. A plain exists() follows it and would also say
    // false for a link left dangling after the device is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";
}

TEST(Process, Sigusr1WritesTheFlashWhileServing) {
    TempDir dir;
    const std::string flash = dir.file("flash.bin");
    Bytes start(256 << 10, 0x00);  // a file shorter than the flash: the rest stays erased
    writeFile(flash, start);
    SimProcess sim({"--stub-running", "--flash", flash, "--flash-size", "512KB"});
    // With --stub-running there is no ROM loader to sync with, so the commands start at once.
    Port port(sim.device());
    EXPECT_EQ(stubMd5(port, 0, 4096), md5Raw(Bytes(4096, 0x00))) << "loaded from the file";
    stubWrite(port, 0x1000, Bytes(1024, 0x0F));  // no erase before: bits only clear
    sim.signal(SIGUSR1);
    // The message comes before the read on purpose: reading right after the signal could meet a
    // file not yet written.
    EXPECT_EQ(sim.readLine(), "tamblor-sim: flash written to " + flash);
    const Bytes saved = readFile(flash);
    ASSERT_EQ(saved.size(), 512u << 10);
    // The file had put 00 here, and programming 0F over 00 would leave 00. Reading 0F back
    // therefore shows that the stub's FLASH_BEGIN erased the sector.
    EXPECT_EQ(saved[0x1000], 0x0F) << "erased by the stub before writing";
    // The next sector keeps the file's zeros, so the erase for a 1024-byte block stops after one
    // sector.
    EXPECT_EQ(saved[0x2000], 0x00);
    EXPECT_EQ(saved[(256 << 10)], 0xFF);
    EXPECT_TRUE(port.command(SYNC, syncPayload())) << "still serving";
}

// Flash programming only clears bits, so data written over old data without
// an erase comes back as the AND of both.
TEST(Process, WritesWithoutEraseShowAsCorruption) {
    SimProcess sim({"--chip", "8266"});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    const Bytes first(1024, 0xF0), second(1024, 0x3C);
    ASSERT_TRUE(port.command(FLASH_BEGIN, words({1024, 1, 1024, 0})));
    ASSERT_TRUE(port.command(FLASH_DATA, dataBlock(0, first), checksum(first)));
    // An erase size of zero still moves the write position back to offset 0, so the second block
    // lands on the first.
    ASSERT_TRUE(port.command(FLASH_BEGIN, words({0, 0, 1024, 0})));  // erases nothing
    ASSERT_TRUE(port.command(FLASH_DATA, dataBlock(0, second), checksum(second)));
    // Both writes went through the ROM loader. The stub starts only now, because the digest is
    // asked of it.
    ASSERT_TRUE(startStub(port, 0x4010D000));
    // F0 & 3C = 30 in every byte.
    EXPECT_EQ(stubMd5(port, 0, 1024), md5Raw(Bytes(1024, 0x30)));
}

// The ESP8266 ROM erases the part up to the end of the first 64 KiB block
// twice over: a request for 64 KiB at 0 erases 128 KiB, half of it does 64 KiB.
TEST(Process, Esp8266RomErasesTooMuchUnlessTheSizeIsCorrected) {
    // Only the second 64 KiB block tells the two requests apart. 0x10000 is 16 sectors, all in the
    // first block, so 32 are erased; 0x8000 is 8, so 16 are erased and the second block stays as
    // it was.
    struct Case {
        std::uint32_t requested;
        bool secondBlockErased;
    };
    for (const Case c : {Case{0x10000, true}, Case{0x8000, false}}) {
        TempDir dir;
        const std::string flash = dir.file("flash.bin");
        // The flash starts as zeros, so erased ranges stand out as FF.
        writeFile(flash, Bytes(0x40000, 0x00));
        SimProcess sim({"--chip", "8266", "--flash", flash});
        Port port(sim.device());
        ASSERT_TRUE(syncUp(port));
        // One block is announced but never sent: the erase belongs to FLASH_BEGIN itself, and data
        // would only disturb the digests.
        ASSERT_TRUE(port.command(FLASH_BEGIN, words({c.requested, 1, 1024, 0})));
        ASSERT_TRUE(startStub(port, 0x4010D000));
        EXPECT_EQ(stubMd5(port, 0, 0x10000), md5Raw(Bytes(0x10000, 0xFF))) << c.requested;
        EXPECT_EQ(stubMd5(port, 0x10000, 0x10000), md5Raw(Bytes(0x10000, c.secondBlockErased ? 0xFF : 0x00)))
            << c.requested;
    }
}

TEST(Process, LogShowsEveryFrameDecoded) {
    TempDir dir;
    const std::string log = dir.file("frames.log");
    {
        SimProcess sim({"--log", log});
        Port port(sim.device());
        ASSERT_TRUE(syncUp(port));
        ASSERT_TRUE(startStub(port, Esp32StubCode));
        ASSERT_TRUE(port.command(READ_REG, words({DetectAddress})));
        // The log is read after the simulator has exited, so no frame can still be on its way to
        // the file.
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.waitExit(), 0);
    }
    const Bytes bytes = readFile(log);
    const std::string text(bytes.begin(), bytes.end());
    // SYNC carries 36 bytes, four fixed ones and 32 of 55. MEM_END shows the entry point
    // 0x400BE004 with its lowest byte first, and 4f 48 41 49 is the greeting OHAI. The ROM's SYNC
    // reply has four status bytes, hence the space after the first two; the stub's READ_REG reply
    // has two, hence the newline.
    for (const char* line :
         {"host SYNC len=36 value=0x00000000 data=07 07 12 20 55", "chip SYNC len=4 value=0x20120707 status=00 00 ",
          "host MEM_END len=8 value=0x00000000 data=00 00 00 00 04 e0 0b 40", "chip frame len=4 data=4f 48 41 49",
          "chip READ_REG len=2 value=0x00F01D83 status=00 00\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The line's own time and a bridge's delay change when bytes arrive, not what.
TEST(Process, WireAndLatencyKeepTheProtocolIntact) {
    SimProcess sim({"--wire", "--latency-ms", "20"});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    ASSERT_TRUE(startStub(port, Esp32StubCode));
    // This asks for 3000 bytes from offset 0 in packets of 1024, with at most four of them
    // unacknowledged.
    ASSERT_TRUE(port.command(READ_FLASH, words({0, 3000, 1024, 4})));
    Bytes read;
    // The host acknowledges the running total, not the size of the last packet: 1024, 2048, then
    // 3000 after a final packet of 952 bytes.
    for (std::uint32_t received : {1024u, 2048u, 3000u}) {
        const auto packet = port.readFrame();
        ASSERT_TRUE(packet);
        read.insert(read.end(), packet->begin(), packet->end());
        port.writeFrame(words({received}));
    }
    EXPECT_EQ(read, Bytes(3000, 0xFF));
    // The digest of everything sent follows the last acknowledgement as a bare frame, without a
    // reply header.
    const auto digest = port.readFrame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5Raw(read));
}

// Bytes the device takes at once, up to `most`, before its buffer is full.
std::size_t takenAtOnce(const std::string& device, std::size_t most) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Zero fails both tests of the result, so a device that can't be opened is not mistaken for
    // one that holds the host back.
    if (fd < 0) return 0;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const Bytes noise(1024, 0x11);  // no frame: the ROM waits for its start
    std::size_t taken = 0;
    // Stops at `most` or after 50 failed writes in a row, about 50 ms. Any progress starts that
    // count again, so a reader that is merely slow to wake up does not end it.
    for (int quiet = 0; taken < most && quiet < 50;) {
        const ssize_t n = ::write(fd, noise.data(), noise.size());
        if (n > 0) {
            taken += std::size_t(n);
            quiet = 0;
        } else {
            ::usleep(1000);  // a reader that keeps up takes it within a few of these
            ++quiet;
        }
    }
    ::close(fd);
    return taken;
}

// A paced chip takes the host's bytes at the line's rate: the device's buffer fills and the host
// is held back, where an unpaced one reads whatever comes.
TEST(Process, PacedLineHoldsTheHostBack) {
    constexpr std::size_t Most = 256 * 1024;  // 22 s at 115200 baud
    {
        SimProcess sim({"--wire"});
        // With --wire alone everything has to go through, so the shortfall below is down to
        // --paced.
        EXPECT_EQ(takenAtOnce(sim.device(), Most), Most);
    }
    SimProcess sim({"--paced"});
    const std::size_t taken = takenAtOnce(sim.device(), Most);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, 128u * 1024) << "a pseudo-terminal holds some KiB, the line took 11.5 bytes a millisecond";
}

TEST(Process, StubRunningFromTheStart) {
    SimProcess sim({"--stub-running", "--chip", "32C3"});
    Port port(sim.device());
    EXPECT_TRUE(port.readUntilQuiet().empty()) << "no boot text";
    const auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    // The value and the length tell the two loaders apart: the stub answers 0 with two status
    // bytes, the ROM answers RomSyncValue.
    EXPECT_EQ(r->value, 0u);
    EXPECT_EQ(r->payload.size(), 2u);
}

TEST(Process, IdleExitEndsOnItsOwn) {
    SimProcess sim({"--idle-exit", "1"});
    // No port is opened and no signal is sent, so the exit can come only from the idle limit.
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(Process, ExitOnLeaveEndsWhenTheApplicationStarts) {
    SimProcess sim({"--exit-on-leave"});
    {
        Port port(sim.device());
        ASSERT_TRUE(syncUp(port));
        // Nothing is erased and no block is announced, so this opens a flash session for FLASH_END
        // to close without changing the flash.
        ASSERT_TRUE(port.command(FLASH_BEGIN, words({0, 0, 1024, 0})));
        // The word 1 asks to run the application, where 0 would ask for a reboot. The reply still
        // has to arrive before the simulator goes.
        ASSERT_TRUE(port.command(FLASH_END, words({1})));
    }
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(Process, ResetOnOpenBringsTheRomLoaderBack) {
    SimProcess sim({"--reset-on-open"});
    {
        Port port(sim.device());
        ASSERT_TRUE(syncUp(port));
        ASSERT_TRUE(startStub(port, Esp32StubCode));
    }
    // The first port left the stub running and has closed. Opening the device again is what
    // triggers the reset, so the banner has to be read before the next command.
    Port again(sim.device());
    const Bytes banner = again.readUntilQuiet();
    EXPECT_NE(std::string(banner.begin(), banner.end()).find("waiting for download"), std::string::npos);
    const auto r = again.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    // The stub would answer 0 here, so this value shows that the ROM is back.
    EXPECT_EQ(r->value, RomSyncValue);
}

TEST(Process, OptionsSetWhatTheRegistersSay) {
    SimProcess sim(
        {"--chip", "32", "--mac", "A4:CF:12:01:02:03", "--crystal", "26", "--reg", "0x3FF5A018=1", "--baud", "115200"});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    // A missing reply reads as 0xDEADBEEF, which matches none of the values below even after
    // masking.
    auto read = [&](std::uint32_t address) {
        const auto r = port.command(READ_REG, words({address}));
        return r ? r->value : 0xDEADBEEF;
    };
    // The last four octets of the address fill this word, 12:01:02:03, and the first two, A4:CF,
    // are the low half of the next.
    EXPECT_EQ(read(0x3FF5A004), 0x12010203u);
    EXPECT_EQ(read(0x3FF5A008) & 0xFFFF, 0xA4CFu);
    // The clock divider is the crystal's frequency over the rate, 26000000 / 115200 = 225 in whole
    // numbers, so it shows --crystal and --baud together. The mask keeps the divider's integer
    // part.
    EXPECT_EQ(read(0x3FF40014) & 0xFFFFF, 26000000u / 115200);
    EXPECT_EQ(read(0x3FF5A018), 1u);
}

TEST(Process, BadCommandLinesEndWithExitCode2) {
    const std::vector<std::vector<std::string>> lines = {
        {"--chip", "32X9"},
        {"--crystal", "26", "--chip", "32S3"},
        {"--flash-size", "3MB"},
        {"--mac", "01:02:03"},
        {"--drop-rate", "2"},
        {"--frobnicate"},
        {"--bad-greeting=rude"},
        {"--wire=1"},
        {"--seed"},
    };
    for (const auto& args : lines) {
        // Every line has at least one word, so args[0] exists. An empty command line would not
        // belong here, as it is valid.
        SimProcess sim(args);
        EXPECT_FALSE(sim.started()) << args[0];
        EXPECT_EQ(sim.waitExit(), 2) << args[0];
    }
}

TEST(Process, FlashFileLargerThanTheFlashIsRefused) {
    TempDir dir;
    const std::string flash = dir.file("big.bin");
    // One byte over 1 MiB is enough to be refused, while a shorter file is accepted and the rest
    // of the flash stays erased.
    writeFile(flash, Bytes((1 << 20) + 1, 0));
    SimProcess sim({"--flash", flash, "--flash-size", "1MB"});
    EXPECT_FALSE(sim.started());
    EXPECT_EQ(sim.waitExit(), 2);
}

}  // namespace
