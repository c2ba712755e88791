// write_flash, erase_flash, run, flash_id and the stub upload against the simulated chips:
// what lands in flash, what tamblor prints, and a chip that falls silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

// One of each kind of file argument: raw with an address, "@hex" in the name,
// an image without address (segment by segment), a gzip file.
struct WriteSet {
    std::string raw = pattern(3000, 1), named = pattern(5000, 2), first = pattern(300, 3), second = pattern(64, 4);
    std::string gzipped;
    std::vector<std::string> args;

    explicit WriteSet(const TempDir& work, const std::string& gzipPath) {
        writeFile(work.file("raw.bin"), raw);
        writeFile(work.file("app@20000.bin"), named);
        // An image whose segments are flash offsets.
        std::string image{'\xE9', '\x02', '\0', '\0', '\0', '\0', '\0', '\0'};
        for (auto [address, bytes] : {std::pair{0x30000u, &first}, std::pair{0x31000u, &second}}) {
            for (std::uint32_t word : {address, static_cast<std::uint32_t>(bytes->size())})
                for (int i = 0; i < 4; ++i) image.push_back(static_cast<char>(word >> (8 * i)));
            image += *bytes;
        }
        image.append(16 - image.size() % 16, '\0');
        writeFile(work.file("segments.img"), image);
        gzipped = gunzip(gzipPath);
        args = {"write_flash", "0x9000:raw.bin", "app@20000.bin", "segments.img", "0x100000:" + gzipPath};
    }
    void expectIn(const std::string& flash) const {
        ASSERT_EQ(flash.size(), kFlashSize);
        EXPECT_EQ(flash.substr(0x9000, raw.size()), raw);
        EXPECT_EQ(flash.substr(0x9000 + raw.size(), 0x1000), erased(0x1000)) << "the padding wrote nothing";
        EXPECT_EQ(flash.substr(0x20000, named.size()), named);
        EXPECT_EQ(flash.substr(0x30000, first.size()), first);
        EXPECT_EQ(flash.substr(0x31000, second.size()), second);
        EXPECT_EQ(flash.substr(0x100000, gzipped.size()), gzipped);
        EXPECT_EQ(flash.substr(0, 0x9000), erased(0x9000));
    }
};

TEST_F(FlashSim, WriteToEsp8266SendsTheCompressedStreamThroughOurStub) {
    Simulator sim({"--chip", "8266", "--flash", flashPath});
    // Larger than one 64 KiB erase block, so the plain blocks go on past it.
    std::string gz = work.file("fw.bin.gz");
    writeGzip(gz, pattern(90000, 6) + std::string(180000, 'y'));
    WriteSet files(work, gz);
    RunResult r = tamblor(sim, files.args);
    std::string out = normalise(actionOutput(r));
    EXPECT_EQ(r.exitCode, 0);
    // Standard output is a pipe: a line of its own per 10 % step reached, no carriage returns.
    EXPECT_EQ(out.substr(0, out.find("Erasing flash...Took # ms to erase flash block\nWriting at 0x100000")),
              "Load stub @4010D000L1800L838 @3FFFACA8L300 loaded, start at 4010D004 running.\n"
              "Erasing flash...Took # ms to erase flash block\n"
              "Writing at 0x9000: 100 % (3000 of 3000 bytes)\n"
              "Wrote 3000 bytes at 0x9000 in # ms (# kbit/s)\n" +
                  verifiedLine(0x9000, files.raw) +
                  "Erasing flash...Took # ms to erase flash block\n"
                  "Writing at 0x20000: 100 % (5000 of 5000 bytes)\n"
                  "Wrote 5000 bytes at 0x20000 in # ms (# kbit/s)\n" +
                  verifiedLine(0x20000, files.named) +
                  "Erasing flash...Took # ms to erase flash block\nWriting at 0x30000: 100 % (300 of 300 bytes)\n"
                  "Wrote 300 bytes at 0x30000 in # ms (# kbit/s)\n" +
                  verifiedLine(0x30000, files.first) +
                  "Erasing flash...Took # ms to erase flash block\nWriting at 0x31000: 100 % (64 of 64 bytes)\n"
                  "Wrote 64 bytes at 0x31000 in # ms (# kbit/s)\n" +
                  verifiedLine(0x31000, files.second));
    std::string size = std::to_string(files.gzipped.size());
    EXPECT_TRUE(out.ends_with("100 % (" + size + " of " + size + " bytes)\nWrote " + size +
                              " bytes at 0x100000 in # ms (# kbit/s)\n" + verifiedLine(0x100000, files.gzipped)))
        << out.substr(out.size() - 200);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    files.expectIn(flash(sim));
    EXPECT_NE(sim.log().find("host FLASH_DEFL_DATA"), std::string::npos);
    EXPECT_EQ(sim.log().find("host FLASH_DATA"), std::string::npos);
}

// The ESP8266's ROM loader is moved to the requested rate through its UART divider, so the stub
// crosses at that rate. A loader whose divider stays is found again at 115200, and the stub moves
// the rate once it runs. Either way the flash holds the file.
TEST_F(FlashSim, Esp8266ReachesTheRequestedRateBeforeTheStubUpload) {
    struct Case {
        bool dividerIgnored;
        std::string rateLines;
        std::string stubLine;
        const char* rateNote;  // the simulator's note of the change
    };
    const Case cases[] = {
        {false, "Change baudrate from 115200 to 921600 *. done.\n",
         "Load stub @4010D000L1800L838 @3FFFACA8L300 loaded, start at 4010D004 running.\n",
         "note now at 928571 baud: the UART divider was written"},
        {true,
         "Change baudrate from 115200 to 921600 *........Could not set baudrate to 921600!\n"
         ". The ROM loader stays at 115200 baud; the stub moves to 921600 once it runs.\n",
         "Load stub @4010D000L1800L838 @3FFFACA8L300 loaded, start at 4010D004 running.\n"
         "Change baudrate from 115200 to 921600 *. done.\n",
         "note now at 921600 baud"},
    };
    const std::string data = pattern(70000, 4);
    writeFile(work.file("app.bin"), data);
    for (const Case& c : cases) {
        std::filesystem::remove(flashPath);  // blank again: the data is written, not found in flash
        std::vector<std::string> args{"--chip", "8266", "--flash", flashPath};
        if (c.dividerIgnored) args.push_back("--ignore-divider");
        Simulator sim(args);
        RunResult r = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:app.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::string out = normalise(r.out);
        EXPECT_NE(out.find("success, detected ESP8266: ESP8266EX\n" + c.rateLines + "Features: WiFi\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("MAC: 18:FE:34:12:34:56\n" + c.stubLine +
                           "Erasing flash...Took # ms to erase flash block\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(out.ends_with("Wrote 70000 bytes at 0x10000 in # ms (# kbit/s)\n" + verifiedLine(0x10000, data)))
            << out;
        EXPECT_EQ(flash(sim), flashWith(0x10000, data));
        std::string log = sim.log();
        std::size_t changed = log.find(c.rateNote), upload = log.find("host MEM_BEGIN");
        ASSERT_NE(changed, std::string::npos) << log;
        EXPECT_EQ(changed < upload, !c.dividerIgnored) << "the stub crosses at the new rate only when the loader moved";
    }
}

TEST_F(FlashSim, WriteToEsp32SendsDeflateBlocks) {
    Simulator sim({"--chip", "32", "--flash", flashPath});
    std::string gz = work.file("data.gz");
    writeGzip(gz, pattern(20000, 5) + std::string(30000, 'x'));
    WriteSet files(work, gz);
    RunResult r = tamblor(sim, files.args);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = normalise(actionOutput(r));
    EXPECT_EQ(out.rfind("Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
                        "Erasing flash...Took # ms to erase flash block\nWriting at 0x9000: ",
                        0),
              0u)
        << out;
    for (const char* line : {"\nWrote 3000 bytes at 0x9000 in # ms (# kbit/s)\n", "\nWrote 5000 bytes at 0x20000 in",
                             "\nWrote 300 bytes at 0x30000 in", "\nWrote 64 bytes at 0x31000 in",
                             "(50000 of 50000 bytes)\nWrote 50000 bytes at 0x100000 in # ms (# kbit/s)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    files.expectIn(flash(sim));
    std::string log = sim.log();
    EXPECT_NE(log.find("host FLASH_DEFL_DATA len="), std::string::npos);
    EXPECT_EQ(log.find("host FLASH_DATA"), std::string::npos);
}

TEST_F(FlashSim, BuiltInStubsWriteAndVerify) {
    std::string data = pattern(5000, 9);
    writeFile(work.file("data.bin"), data);
    for (const char* chip : {"8266", "32", "32C3"}) {
        std::filesystem::remove(flashPath);  // blank again: the data is written, not found in flash
        Simulator sim({"--chip", chip, "--flash", flashPath});
        RunOptions builtIn{.env = {"TAMBLOR_STUB_DIR="}};  // empty: the images carried in the program
        RunResult r = tamblor(sim, {"write_flash", "0x3000:data.bin"}, builtIn);
        std::string out = normalise(actionOutput(r));
        EXPECT_TRUE(std::regex_search(out, std::regex("^Load stub( @[0-9A-F]+(L[0-9A-F]+)+){2} loaded, start at "
                                                      "[0-9A-F]+ running\\.\n")))
            << chip << ": " << out;
        EXPECT_TRUE(out.ends_with("\nWrote 5000 bytes at 0x3000 in # ms (# kbit/s)\n" + verifiedLine(0x3000, data)))
            << chip << ": " << out;
        r = tamblor(sim, {"verify_flash", "0x3000:data.bin"}, builtIn);
        EXPECT_TRUE(actionOutput(r).ends_with(" = MD5 hash for flash from 3000 to 4387, equal, okay.\n")) << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
        EXPECT_EQ(flash(sim).substr(0x3000, data.size()), data) << chip;
    }
}

// Our stub answers a block before writing it, so the next one crosses the wire while the flash is
// busy: its receive ring takes it. A stub without one keeps only the UART's 128-byte FIFO through
// a 150 ms block erase; the rest is lost, and the write must fail rather than report success.
TEST_F(FlashSim, BytesArrivingWhileTheStubCannotReadAreLostAndTheWriteFails) {
    const std::string data = pattern(3 * 16384, 4);  // does not compress: three blocks
    writeFile(work.file("app.bin"), data);
    for (bool ring : {true, false}) {
        writeFile(flashPath, std::string(0x20000, '\0'));  // old data: the block is erased, not found in flash
        const std::string stats = work.file(ring ? "ring.stats" : "fifo.stats");
        std::vector<std::string> options = {"--chip",         "32",      "--flash", flashPath, "--wire",
                                            "--flash-timing", "--stats", stats};
        if (!ring) options.push_back("--no-rx-ring");
        Simulator sim(options);
        RunResult r = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:app.bin"});
        const std::string out = actionOutput(r);
        const std::string flashed = flash(sim);
        const std::string counters = readFile(stats);
        if (ring) {
            EXPECT_EQ(r.exitCode, 0) << out;
            EXPECT_NE(counters.find("\nrx_overflow_bytes=0\n"), std::string::npos) << counters;
            EXPECT_EQ(flashed.substr(0x10000, data.size()), data);
        } else {
            EXPECT_EQ(r.exitCode, 2) << out;
            EXPECT_EQ(counters.find("\nrx_overflow_bytes=0\n"), std::string::npos) << counters;
            EXPECT_NE(counters.find("\nrx_overflow_bytes="), std::string::npos) << counters;
            // Each block sent again is answered early again, and the next one lost again: the retries end.
            EXPECT_TRUE(std::regex_search(out, std::regex("Failed to write to target Flash after seq [1-9]: "))) << out;
            EXPECT_EQ(out.find("Wrote "), std::string::npos) << out;
        }
    }
}

// A paced line (an emulator's UART, a native USB port) loses nothing: what the chip has no room
// for waits in the device, and tamblor's writes of blocks in flight wait with it for as long as
// bytes move. At 115200 baud the device drains a few KiB in a fifth of a second per wake-up; a
// stub without its receive ring lets only 128 bytes in while it writes.
TEST_F(FlashSim, APacedChipHoldsTheWritesBackAndLosesNothing) {
    struct Case {
        const char* baud;
        bool ring;
    };
    const Case cases[] = {{"115200", true}, {"921600", true}, {"921600", false}};
    const std::string data = pattern(3 * 16384, 4);  // does not compress: three blocks
    writeFile(work.file("app.bin"), data);
    for (const Case& c : cases) {
        writeFile(flashPath, std::string(0x20000, '\0'));  // old data there: the chip erases as it goes
        const std::string stats = work.file(std::string(c.baud) + (c.ring ? "ring" : "fifo") + ".stats");
        std::vector<std::string> options = {"--chip",         "32",      "--flash", flashPath, "--paced",
                                            "--flash-timing", "--stats", stats};
        if (!c.ring) options.push_back("--no-rx-ring");
        Simulator sim(options);
        RunResult r = tamblor(sim, {"-b", c.baud, "write_flash", "0x10000:app.bin"});
        const std::string out = actionOutput(r);
        EXPECT_EQ(r.exitCode, 0) << c.baud << " " << out;
        EXPECT_NE(out.find("\nWrote 49152 bytes at 0x10000 in"), std::string::npos) << out;
        EXPECT_EQ(flash(sim).substr(0x10000, data.size()), data) << c.baud;
        const std::string counters = readFile(stats);
        EXPECT_NE(counters.find("\nrx_overflow_bytes=0\n"), std::string::npos) << counters;
    }
}

// A chip that hangs behind a paced line takes no more bytes: the write that cannot go on ends
// within seconds and says why, the last line that the chip fell silent, and nothing of the file
// is claimed written.
TEST_F(FlashSim, APortThatTakesNoMoreDataIsReportedAndTheWriteFails) {
    Simulator sim({"--chip", "32", "--paced", "--stall-after", "40"});
    writeFile(work.file("big.bin"), pattern(400000, 6));
    RunResult r = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:big.bin"});
    const std::string out = actionOutput(r);
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\nThe port takes no more data: [0-9]+ of [0-9]+ bytes went out, then it stopped taking any\.\n"
                        "Failed to write to target Flash after seq [0-9]+: Write Timeout\n"
                        "No answer from the chip after [0-9]+ bytes; check the cable and power, or try a lower rate "
                        "with -b\n$")))
        << out;
    EXPECT_EQ(out.find("Wrote "), std::string::npos) << out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
}

// The datasheets allow a 64 KiB block erase up to 2 s and a page program up to 3 ms: while the
// stub erases a block ahead of blocks in flight, tamblor waits for its answer rather than sending
// the blocks again into a ring that is still full. On a paced line without the ring, its writes
// wait the whole erase for the chip to take the next byte.
TEST_F(FlashSim, FlashAsSlowAsItsDatasheetAllowsIsWaitedFor) {
    const std::string data = pattern(2 * 65536, 5);  // does not compress: two block erases, eight blocks
    writeFile(work.file("app.bin"), data);
    const std::vector<std::vector<std::string>> lines = {{"--wire"}, {"--paced", "--no-rx-ring"}};
    for (const std::vector<std::string>& line : lines) {
        writeFile(flashPath, std::string(0x30000, '\0'));  // old data there: the blocks must be erased
        const std::string stats = work.file(line.front() + ".stats");
        std::vector<std::string> options = {"--chip",
                                            "32",
                                            "--flash",
                                            flashPath,
                                            "--flash-timing",
                                            "--erase-block-us",
                                            "2000000",
                                            "--program-page-us",
                                            "3000",
                                            "--stats",
                                            stats};
        options.insert(options.end(), line.begin(), line.end());
        Simulator sim(options);
        RunResult r = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:app.bin"});
        const std::string out = actionOutput(r);
        EXPECT_EQ(r.exitCode, 0) << line.front() << " " << out;
        EXPECT_NE(out.find("\nWrote 131072 bytes at 0x10000 in"), std::string::npos) << out;
        EXPECT_EQ(flash(sim).substr(0x10000, data.size()), data) << line.front();
        const std::string counters = readFile(stats);
        EXPECT_NE(counters.find("\nblock_erases=2\n"), std::string::npos) << counters;
        EXPECT_NE(counters.find("\nrx_overflow_bytes=0\n"), std::string::npos) << counters;
    }
}

// Blank flash needs no erase: the stub programs it directly.
TEST_F(FlashSim, WriteOverBlankFlashErasesNothing) {
    const std::string data = pattern(2 * 65536 + 5000, 8);  // two whole blocks and a ragged sector
    writeFile(work.file("app.bin"), data);
    const std::string stats = work.file("blank.stats");
    Simulator sim({"--chip", "32", "--flash", flashPath, "--stats", stats});
    RunResult r = tamblor(sim, {"write_flash", "0xF000:app.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(flash(sim), flashWith(0xF000, data));
    const std::string counters = readFile(stats);
    EXPECT_NE(counters.find("\nsector_erases=0\nblock_erases=0\n"), std::string::npos) << counters;
}

// The stub's digests of the sectors the file covers: only sectors that differ are sent, in runs,
// each its own begin; the check after writing covers the whole file. -fa sends everything.
TEST_F(FlashSim, OnlySectorsThatDifferAreWritten) {
    const std::string data = pattern(10 * 4096 + 1000, 12);  // at 0x10200: eleven sector pieces, two partial
    writeFile(work.file("app.bin"), data);
    std::string old = flashWith(0x10200, data);
    for (std::size_t at : {0x13000u, 0x14800u, 0x17000u, 0x1A100u}) old[at] = '\x55';  // sectors 3, 4, 7 and the last
    writeFile(flashPath, old);
    struct Run {
        std::vector<std::string> args;
        const char* skipped;  // the line, or none
        std::size_t begins, erases;
    };
    const Run runs[] = {
        {{"write_flash", "0x10200:app.bin"}, "28,160 of 41,960 bytes already in flash\n", 3, 4},
        {{"write_flash", "0x10200:app.bin"}, "41,960 of 41,960 bytes already in flash\n", 0, 0},
        {{"-fa", "write_flash", "0x10200:app.bin"}, nullptr, 1, 11},
    };
    for (const Run& run : runs) {
        const std::string stats = work.file("compare.stats");
        Simulator sim({"--chip", "32", "--flash", flashPath, "--stats", stats});
        RunResult r = tamblor(sim, run.args);
        const std::string out = normalise(actionOutput(r));
        EXPECT_EQ(r.exitCode, 0) << out;
        EXPECT_EQ(out.find("already in flash") != std::string::npos, run.skipped != nullptr) << out;
        if (run.skipped != nullptr) EXPECT_NE(out.find(run.skipped), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with(verifiedLine(0x10200, data))) << out;
        EXPECT_TRUE(flash(sim) == flashWith(0x10200, data)) << run.skipped;
        const std::string log = sim.log();
        EXPECT_EQ(countOf(log, "host FLASH_DEFL_BEGIN"), run.begins) << run.skipped;
        const std::string counters = readFile(stats);
        const std::string sectors = "\nsectors_compared=" + std::string(run.skipped ? "11" : "0") +
                                    "\nsectors_skipped=" + std::to_string(run.skipped ? 11 - run.erases : 0) + "\n";
        EXPECT_NE(counters.find(sectors), std::string::npos) << counters;
        EXPECT_NE(counters.find("\nsector_erases=" + std::to_string(run.erases) + "\n"), std::string::npos) << counters;
        EXPECT_NE(counters.find("\nsectors_programmed=" + std::to_string(run.erases) + "\n"), std::string::npos)
            << counters;
    }
}

TEST_F(FlashSim, ChipFallingSilentMidWriteAbandonsTheFileAndTheNextOneFollows) {
    Simulator sim({"--chip", "32", "--stall-after", "60"});
    writeFile(work.file("big.bin"), pattern(1200000, 6));
    writeFile(work.file("small.bin"), "small");
    RunResult r = tamblor(sim, {"write_flash", "0x10000:big.bin", "0x80000:small.bin"});
    std::string out = actionOutput(r);
    EXPECT_TRUE(std::regex_search(
        out,
        std::regex(
            "flash block\n(Writing at 0x10000: .*\n)*Failed to write to target Flash after seq [1-9][0-9]*: Read Timeout\n"
            "Erasing flash\\.\\.\\.\nFailed to enter Flash download mode: Read Timeout\n"
            "No answer from the chip after [1-9][0-9]* bytes; check the cable and power, "
            "or try a lower rate with -b\n$")))
        << out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
}

TEST_F(FlashSim, EraseFlash) {
    writeFile(flashPath, pattern(0x10000, 8));
    Simulator sim({"--chip", "32", "--flash", flashPath});
    RunResult r = tamblor(sim, {"erase_flash"});
    EXPECT_EQ(normalise(actionOutput(r)),
              "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\nFlash erased, # ms\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(flash(sim), erased(kFlashSize));
}

TEST_F(FlashSim, RunLeavesTheLoaderWithTheBeginEachRomTakes) {
    const std::pair<const char*, const char*> cases[] = {
        {"8266", "host FLASH_BEGIN len=16"},
        {"32", "host FLASH_BEGIN len=16"},
        {"32S2", "host FLASH_BEGIN len=20"},
        {"32C3", "host FLASH_BEGIN len=20"},
    };
    for (const auto& [chip, begin] : cases) {
        Simulator sim({"--chip", chip});
        RunResult r = tamblor(sim, {"run"});
        EXPECT_EQ(actionOutput(r), "") << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
        sim.stop();
        std::string log = sim.log();
        EXPECT_NE(log.find(begin), std::string::npos) << chip;
        EXPECT_NE(log.find("the loader is left"), std::string::npos) << chip;
        EXPECT_EQ(log.find("MEM_BEGIN"), std::string::npos) << "no stub for run";
    }
}

TEST_F(FlashSim, FlashId) {
    // Every chip through its flash controller's registers; the capacity byte gives the size.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"8266", "4MB", "Manufacturer: efDevice: 4016"},
        {"32", "4MB", "Manufacturer: ef\nDevice: 4016\nDetected flash size: 4 MByte\n"},
        {"32S2", "2MB", "Manufacturer: ef\nDevice: 4015\nDetected flash size: 2 MByte\n"},
        {"32S3", "16MB", "Manufacturer: ef\nDevice: 4018\nDetected flash size: 16 MByte\n"},
        {"32C3", "4MB", "Manufacturer: ef\nDevice: 4016\nDetected flash size: 4 MByte\n"},
        {"32C6", "8MB", "Manufacturer: ef\nDevice: 4017\nDetected flash size: 8 MByte\n"},
        {"32H2", "512KB", "Manufacturer: ef\nDevice: 4013\nDetected flash size: 512 KByte\n"},
        {"32C2", "1MB", "Manufacturer: ef\nDevice: 4014\nDetected flash size: 1 MByte\n"},
        {"32P4", "32MB", "Manufacturer: ef\nDevice: 4019\nDetected flash size: 32 MByte\n"},
    };
    for (const auto& [chip, size, expected] : cases) {
        Simulator sim({"--chip", chip, "--flash-size", size});
        RunResult r = tamblor(sim, {"flash_id"});
        EXPECT_EQ(normalise(actionOutput(r)), expected) << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
    }
}

// A chip erase that takes longer than the old 5-second reply wait and than the RTC watchdog the
// ROM leaves running: the host waits for it, and the stub has switched the watchdog off.
TEST_F(FlashSim, LongChipEraseOutlastsTheWatchdogAndTheOldWait) {
    writeFile(flashPath, pattern(kFlashSize, 9));
    Simulator sim({"--chip", "32", "--flash", flashPath, "--erase-chip-ms", "6000", "--watchdog-ms", "1000"});
    RunResult r = tamblor(sim, {"erase_flash"});
    EXPECT_TRUE(normalise(actionOutput(r)).ends_with(" running.\nFlash erased, # ms\n")) << r.out;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(flash(sim), erased(kFlashSize));
    EXPECT_EQ(sim.log().find("watchdog"), std::string::npos) << sim.log();
}

// The ESP32's ROM keeps its download buffer at 0x3FFC0000: a stub image with its data there is
// uploaded and started, but what MEM_DATA wrote is gone and the stub never greets.
TEST_F(FlashSim, StubWithDataInTheRomsBufferNeverRuns) {
    std::string image = readFile(std::string(TAMBLOR_STUB_IMAGE_DIR) + "/stub_32.bin");
    auto word = [&image](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(image[at + i]);
        return v;
    };
    auto put = [&image](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
    };
    const std::size_t dataRecord = 8 + 8 + word(12);
    const std::uint32_t moved = 0x3FFC0000, shift = word(dataRecord) - moved;
    put(dataRecord, moved);
    put(dataRecord + 8 + word(dataRecord + 4), word(dataRecord + 8 + word(dataRecord + 4)) - shift);
    writeFile(stubs.file("stub_32.bin"), image);

    Simulator sim({"--chip", "32"});
    RunResult r = tamblor(sim, {"erase_flash"});
    EXPECT_TRUE(std::regex_match(normalise(actionOutput(r)),
                                 std::regex("Load stub @40080400L[0-9A-F]+L[0-9A-F]+ @3FFC0000L[0-9A-F]+ loaded, "
                                            "start at [0-9A-F]+\nNo answer from the chip after [0-9]+ bytes; check "
                                            "the cable and power, or try a lower rate with -b\n")))
        << actionOutput(r);
    EXPECT_EQ(r.exitCode, 2);
    sim.stop();
    EXPECT_NE(sim.log().find("lies in RAM the ROM uses"), std::string::npos) << sim.log();
}

TEST_F(FlashSim, StubUploadForEveryFamilyOnceAndItsFailures) {
    for (const std::string chip : {"8266", "32", "32S2", "32S3", "32C3", "32C6", "32H2", "32C2", "32P4"}) {
        Simulator sim({"--chip", chip});
        RunResult r = tamblor(sim, {"erase_flash"});
        std::string out = normalise(actionOutput(r));
        EXPECT_TRUE(
            std::regex_match(out, std::regex("Load stub( @[0-9A-F]+(L[0-9A-F]+)+){2} loaded, start at [0-9A-F]+ "
                                             "running\\.\nFlash erased, # ms\n")))
            << chip << ": " << out;
        r = tamblor(sim, {"erase_flash"});  // the stub still runs from the first connection
        EXPECT_EQ(normalise(actionOutput(r)), "Stub is already running. No upload necessary.\nFlash erased, # ms\n")
            << chip;
    }
    {
        Simulator sim({"--chip", "32"});
        RunResult r = tamblor(sim, {"write_flash", "0:nothing.bin"}, {.env = {stubDirEnv(noStubs.path())}});
        EXPECT_EQ(actionOutput(r), "Load stub");
        EXPECT_EQ(r.exitCode, 2);
    }
    writeFile(stubs.file("stub_32.bin"), readFile(stubs.file("stub_32.bin")).substr(0, 3000));  // a segment cut short
    for (const char* fault : {"--bad-greeting=unterminated", "--bad-greeting=silent"}) {
        Simulator sim({"--chip", "32", fault});
        RunResult r = tamblor(sim, {"erase_flash"});
        EXPECT_EQ(actionOutput(r), "Load stub") << fault << ": a damaged image is not uploaded";
    }
    writeTestStubs(stubs.path());
    // A greeting lost or garbled: the stub is found answering a SYNC.
    for (const char* fault : {"--bad-greeting=unterminated", "--bad-greeting=silent", "--bad-greeting=wrong"}) {
        Simulator sim({"--chip", "32", fault});
        RunResult r = tamblor(sim, {"erase_flash"});
        EXPECT_EQ(normalise(actionOutput(r)),
                  "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\nFlash erased, # ms\n")
            << fault;
        EXPECT_EQ(r.exitCode, 0);
    }
}

}  // namespace
}  // namespace tamblor::e2e
