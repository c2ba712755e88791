// The actions after the basic flash work, against the simulated chips: starting
// the application, the region erase, the flash status register, the security
// information, the chip id and merge_bin: texts, exit codes, flash and files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <regex>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

// Line in the simulator's log that tells whether the application was started; tests look for its
// presence and, where no reset was asked for, its absence.
std::string leftLoaderNote = "note the loader is left: the application in flash runs";

TEST_F(FlashSim, RunStartsTheApplicationWhoeverAnswers) {
    // A stub left running from an earlier session is asked to reboot into the flash boot path.
    Simulator sim({"--chip", "32C3", "--stub-running", "--exit-on-leave"});
    RunResult r = tamblor(sim, {"run"});
    EXPECT_EQ(actionOutput(r), "");  // an empty begin: no erase time to report
    EXPECT_EQ(r.exitCode, 0);
    // It ends by itself once the chip has left its loader; a busy machine may take a moment.
    const std::string ends = "the chip has left its loader: the simulator ends";
    // Waits at most 100 * 50 ms = 5 s. Running out of time is no failure here; the last
    // expectation then fails and shows the log.
    for (int i = 0; i < 100 && sim.log().find(ends) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim.stop();
    std::string log = sim.log();
    EXPECT_NE(log.find("host FLASH_END len=4"), std::string::npos) << log;
    EXPECT_NE(log.find(leftLoaderNote), std::string::npos) << log;
    EXPECT_NE(log.find(ends), std::string::npos) << log;
}

// A chip that stops answering right after the connection: the reset line is the way left.
TEST_F(FlashSim, RunWithoutAnAnswerResetsThroughRts) {
    // The number of requests a complete read_mac run sends, measured on a first simulator and
    // given to --stall-after on the second. The stall point thus follows the connection sequence
    // when that changes, where a fixed number would go stale.
    std::string connecting;
    {
        Simulator probe({"--chip", "32"});
        ASSERT_EQ(tamblor(probe, {"read_mac"}).exitCode, 0);
        probe.stop();
        std::string log = probe.log();
        std::size_t requests = 0;
        // The first search has no newline in front because the log may begin with a request; the
        // later ones ask for "\nhost " so that the word inside a line is not counted. Starting at
        // at + 1 moves past the match just found.
        for (std::size_t at = log.find("host "); at != std::string::npos; at = log.find("\nhost ", at + 1)) ++requests;
        connecting = std::to_string(requests);
    }
    Simulator sim({"--chip", "32", "--stall-after", connecting});
    RunResult r = tamblor(sim, {"run"});
    // The begin or the end goes unanswered, as the requests of the connection fall.
    EXPECT_TRUE(std::regex_match(normalise(actionOutput(r)),
                                 std::regex("(Failed to enter Flash download mode|"
                                            "Failed to run/reboot after flash write): Read Timeout\nThe loader did not "
                                            "answer: reset through RTS with IO0 released \\(boards with auto-reset "
                                            "wiring boot from flash\\)\\.\n")))
        << r.out;
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(FlashSim, ResetIntoTheApplicationAfterTheAction) {
    std::string data = pattern(6000, 5);
    writeFile(work.file("app.bin"), data);
    // The run without -r is the control: it shows that the note in the log and the shorter output
    // come from the option and not from write_flash itself.
    for (bool reset : {false, true}) {
        Simulator sim({"--chip", "32", "--flash", flashPath});
        std::vector<std::string> args = {"write_flash", "0x10000:app.bin"};
        // Options belong before the action word; behind it they can be taken for arguments, as
        // write_flash_status shows further down by refusing -r.
        if (reset) args.insert(args.begin(), "-r");
        RunResult r = tamblor(sim, args);
        EXPECT_EQ(r.exitCode, 0);
        std::string out = normalise(actionOutput(r));
        // With -r the output must end at the verified line; without it, the output must end in
        // something else.
        EXPECT_EQ(out.ends_with(verifiedLine(0x10000, data) + "\n"), reset) << out;
        EXPECT_EQ(flash(sim).substr(0x10000, data.size()), data);
        EXPECT_EQ(sim.log().find(leftLoaderNote) != std::string::npos, reset) << reset;
    }
}

TEST_F(FlashSim, EraseRegionErasesExactlyItsSectors) {
    std::string data = pattern(0x4000, 7);
    // Four sectors, 0x10000 to 0x13FFF. The erase takes the middle two, so a sector of known data
    // on each side shows an erase that starts too early or runs too far.
    writeFile(work.file("data.bin"), data);
    Simulator sim({"--chip", "32C3", "--flash", flashPath});
    ASSERT_EQ(tamblor(sim, {"write_flash", "0x10000:data.bin"}).exitCode, 0);
    RunResult r = tamblor(sim, {"erase_region", "0x11000", "0x2000"});
    // The write before has left the stub running in the same simulator, hence the line about no
    // upload. The duration varies from run to run and is replaced before the comparison.
    EXPECT_EQ(std::regex_replace(actionOutput(r), std::regex("in \\d+ ms"), "in # ms"),
              "Stub is already running. No upload necessary.\nErased 8192 bytes at 0x11000 in # ms\n");
    EXPECT_EQ(r.exitCode, 0);
    std::string flashNow = flash(sim);
    EXPECT_EQ(flashNow.substr(0x10000, 0x1000), data.substr(0, 0x1000));
    EXPECT_EQ(flashNow.substr(0x11000, 0x2000), erased(0x2000));
    EXPECT_EQ(flashNow.substr(0x13000, 0x1000), data.substr(0x3000));
    // The region must not be cleared through the command that erases the whole chip.
    EXPECT_EQ(sim.log().find("ERASE_FLASH"), std::string::npos);
}

// Whole 64 KiB blocks of the range in one erase each, the ragged ends by the sector.
TEST_F(FlashSim, EraseRegionErasesCoveredBlocksAsBlocks) {
    // 0x5A differs from erased flash in several bits, so each byte of these 256 KiB shows whether
    // it was erased.
    const std::string before(0x40000, '\x5A');
    writeFile(flashPath, before);
    const std::string stats = work.file("erase.stats");
    Simulator sim({"--chip", "32", "--flash", flashPath, "--stats", stats});
    // The range runs from 0xF000 to 0x31000: one sector up to 0x10000, the blocks at 0x10000 and
    // 0x20000, and one sector at 0x30000. That makes the two sector and two block erases expected
    // below, and 0x22000 = 139264 bytes.
    RunResult r = tamblor(sim, {"erase_region", "0xF000", "0x22000"});
    EXPECT_TRUE(std::regex_replace(actionOutput(r), std::regex("in \\d+ ms"), "in # ms")
                    .ends_with(" running.\nErased 139264 bytes at 0xf000 in # ms\n"))
        << r.out;
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = before;
    expected.replace(0xF000, 0x22000, erased(0x22000));
    EXPECT_TRUE(flash(sim).substr(0, before.size()) == expected) << "exactly the range erased";
    const std::string counters = readFile(stats);
    EXPECT_NE(counters.find("\nsector_erases=2\nblock_erases=2\n"), std::string::npos) << counters;
}

TEST_F(FlashSim, EraseRegionRefusesWhatIsNotWholeSectors) {
    // An address off the sector boundary, a length below a sector, a missing length and a number
    // with a trailing letter. The message repeats the words with a space between them, so the
    // missing length leaves "0x11000 " with the space at its end.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"0x11001", "0x2000"}, "0x11001 0x2000"},
        {{"0x11000", "0x100"}, "0x11000 0x100"},
        {{"0x11000"}, "0x11000 "},
        {{"0x1000x", "0x1000"}, "0x1000x 0x1000"},
    };
    for (const auto& [args, shown] : cases) {
        Simulator sim({"--chip", "32"});
        std::vector<std::string> line = {"erase_region"};
        line.insert(line.end(), args.begin(), args.end());
        RunResult r = tamblor(sim, line);
        // Refused before the port is opened.
        EXPECT_EQ(r.out,
                  std::string("erase_region needs ADDR and LEN, both multiples of 4096 (0x1000): ") + shown + "\n");
        EXPECT_EQ(r.exitCode, 2);
        sim.stop();
        // Requests from the host are logged as "host ...", so a log without that word shows that
        // none arrived.
        EXPECT_EQ(sim.log().find("host "), std::string::npos) << shown;
    }
    Simulator sim({"--chip", "32"});
    // With no words at all the answer is the general one for missing arguments, not the one about
    // multiples of 4096.
    RunResult r = tamblor(sim, {"erase_region"});
    EXPECT_EQ(actionOutput(r), "Missing ADDR LEN: erase_region ADDR LEN\n");
    EXPECT_EQ(r.exitCode, 2);
}

// A word an action does not take (an erase_flash meant as a region) ends the
// run before the port is opened: the chip hears nothing, the flash keeps all.
TEST_F(FlashSim, WordsAnActionDoesNotTakeReachNoChip) {
    // The message names the first word too many: "zzz" and not the "-b" behind it, and 0x2000
    // after the two words erase_region takes. The last case shows that an option behind the
    // action's words counts as such a word.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"erase_flash", "0x10000", "0x1000"}, "Unexpected argument “0x10000”: erase_flash takes no arguments."},
        {{"read_mac", "zzz", "-b"}, "Unexpected argument “zzz”: read_mac takes no arguments."},
        {{"erase_region", "0x10000", "0x1000", "0x2000"},
         "Unexpected argument “0x2000”: erase_region takes only ADDR LEN."},
        {{"write_flash_status", "0", "2", "-r"},
         "Unexpected argument “-r”: write_flash_status takes only VALUE [BYTES]."},
    };
    const std::string before = pattern(0x20000, 3);
    for (const auto& [args, line] : cases) {
        // Written anew for each case, so that damage done in one cannot show up as a failure of
        // the next.
        writeFile(flashPath, before);
        Simulator sim({"--chip", "32", "--flash", flashPath});
        RunResult r = tamblor(sim, args);
        EXPECT_EQ(r.out, std::string(line) + "\n");
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_TRUE(flash(sim).substr(0, before.size()) == before) << args[0];
        EXPECT_EQ(sim.log().find("host "), std::string::npos) << args[0];
    }
}

// Write enable and the write-status commands of the part: 1 and 3 bytes one command per
// byte, 2 bytes in one; the read-back is the answer, and a difference a failure.
// The ESP8266's controller keeps the bit lengths in USER1, the others in length registers.
TEST_F(FlashSim, FlashStatusRegister) {
    // Arguments, expected output and exit code. The order matters, since reads return what earlier
    // steps wrote: 0x60123C is read back whole, then its low byte as 0x3C. Without BYTES two bytes
    // are meant, hence four digits.
    const std::tuple<std::vector<std::string>, const char*, int> steps[] = {
        {{"read_flash_status"}, "Flash status: 0x0000\n", 0},
        {{"write_flash_status", "0x3C", "1"}, "Flash status: 0x3C\n", 0},
        {{"write_flash_status", "0x023C"}, "Flash status: 0x023C\n", 0},
        {{"write_flash_status", "0x60123C", "3"}, "Flash status: 0x60123C\n", 0},
        {{"read_flash_status", "3"}, "Flash status: 0x60123C\n", 0},
        {{"read_flash_status", "1"}, "Flash status: 0x3C\n", 0},
        // Bits 0 and 1 (busy, write enable) cannot be written.
        {{"write_flash_status", "0x3F", "1"},
         "Flash status: 0x3C\nFlash status read back as 0x3C, not 0x3F: the part did not take it (write protection?).\n",
         2},
        {{"read_flash_status", "4"},
         "BYTES must be 1, 2 or 3, not \xE2\x80\x9C"
         "4\xE2\x80\x9D.\n",
         2},
        {{"write_flash_status", "x"}, "\xE2\x80\x9Cx\xE2\x80\x9D is no number.\n", 2},
        {{"write_flash_status"}, "Missing VALUE: write_flash_status VALUE [BYTES]\n", 2},
    };
    for (const char* chip : {"32S3", "8266"}) {
        // One simulator for all the steps of a chip; a new one for each step would lose the status
        // the next step expects.
        Simulator sim({"--chip", chip});
        for (const auto& [args, expected, code] : steps) {
            RunResult r = tamblor(sim, args);
            EXPECT_EQ(actionOutput(r), expected) << chip << " " << args[0];
            EXPECT_EQ(r.exitCode, code) << chip << " " << args[0];
        }
    }
}

TEST_F(FlashSim, SecurityInfoAsTheRomAnswersIt) {
    Simulator sim({"--chip", "32C3"});
    RunResult r = tamblor(sim, {"get_security_info"});
    EXPECT_EQ(actionOutput(r),
              "Flags: 0x00000000\nFlash crypt count: 0 (flash encryption off)\n"
              "Key purposes: 0, 0, 0, 0, 0, 0, 12\nChip ID: 5\nECO: 3\n");
    EXPECT_EQ(r.exitCode, 0);
    sim.stop();
    // MEM_BEGIN starts an upload to RAM, so its absence shows that no stub was loaded for this
    // action.
    EXPECT_EQ(sim.log().find("MEM_BEGIN"), std::string::npos) << "the ROM loader answers";
    // On these two chips the action must fail with exit code 2 and name the chip, as their ROM
    // loaders do not have the command.
    for (const char* chip : {"32", "8266"}) {
        Simulator old({"--chip", chip});
        r = tamblor(old, {"get_security_info"});
        std::string name = std::string(chip) == "32" ? "ESP32" : "ESP8266";
        EXPECT_EQ(actionOutput(r), "The ROM loader of the " + name +
                                       " has no security information (GET_SECURITY_INFO); only the chips after the "
                                       "ESP32 have.\n");
        EXPECT_EQ(r.exitCode, 2);
    }
}

TEST_F(FlashSim, ChipId) {
    // The ESP8266 forms its id from the last three bytes of the MAC: AB:CD:EF gives 0x00ABCDEF.
    // The ESP32 shows just its MAC, and the C3 both, with the same chip id 5 that its security
    // information carries.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--chip", "8266", "--mac", "18:FE:34:AB:CD:EF"}, "Chip ID: 0x00ABCDEF\n"},
        {{"--chip", "32"}, "Unique ID (factory MAC): 24:0A:C4:12:34:56\n"},
        {{"--chip", "32C3"}, "Chip ID: 5\nUnique ID (factory MAC): 58:CF:79:12:34:56\n"},
    };
    for (const auto& [options, expected] : cases) {
        Simulator sim(options);
        RunResult r = tamblor(sim, {"chip_id"});
        EXPECT_EQ(actionOutput(r), expected) << options[1];
        EXPECT_EQ(r.exitCode, 0);
    }
}

// An image with the extended header and an appended digest, as a bootloader is.
std::string bootloaderImage() {
    // 24 bytes of header: the 8 that each image has and 16 of the extended header, whose last byte
    // tells that a digest follows.
    std::string image(24, '\0');
    image[0] = '\xE9';
    image[1] = 1;
    image[2] = 0;       // qio
    image[3] = 0x20;    // 4MB, 40M
    image[8] = '\xEE';  // the extended header
    image[23] = 1;      // digest appended
    std::string data = pattern(64, 11);
    // Segment header, little-endian: load address 0x3FFC0000 and length 0x40 = 64, the size of
    // data. The explicit 8 is needed because the text begins with a zero byte, at which a plain C
    // string would end.
    image += std::string("\x00\x00\xFC\x3F\x40\x00\x00\x00", 8) + data;
    // The checksum starts at 0xEF and takes in the segment's data alone, so changing the flash
    // settings in the header leaves it valid.
    std::uint8_t sum = 0xEF;
    for (char c : data) sum ^= static_cast<std::uint8_t>(c);
    // Pads so that the checksum is the last byte of a 16-byte row. Here 24 + 8 + 64 = 96, so 15
    // zeros and the sum bring the image to 112 bytes.
    image.append(15 - image.size() % 16, '\0');
    image.push_back(static_cast<char>(sum));
    // The digest's 32 bytes are left zero, which is not the image's SHA-256, so a merge that
    // merely copied them would be noticed.
    return image + std::string(32, '\0');
}

TEST(MergeBin, OneImageFromAddressZeroWithGapsErased) {
    TempDir work;
    std::string app = pattern(3000, 1), table = pattern(100, 2), packed = pattern(5000, 3);
    writeFile(work.file("app.bin"), app);
    writeFile(work.file("table@8000.bin"), table);
    writeGzip(work.file("fw.bin.gz"), packed);
    RunResult r = runTamblor({"-o", "merged.bin", "merge_bin", "0x10000:app.bin", "table@8000.bin",
                              "0x20000:fw.bin.gz"},
                             {.cwd = work.path()});
    EXPECT_EQ(r.out, "Wrote 136072 bytes to merged.bin\n");
    EXPECT_EQ(r.exitCode, 0);
    std::string merged = readFile(work.file("merged.bin"));
    // The size is the end of the last part, counted from address 0 and with the unpacked length:
    // 0x20000 + 5000 = 136072. It must hold before the substr calls below, which throw when they
    // start past the end.
    ASSERT_EQ(merged.size(), 0x20000u + packed.size());
    EXPECT_EQ(merged.substr(0, 0x8000), erased(0x8000));
    EXPECT_EQ(merged.substr(0x8000, table.size()), table);
    // The gap from the table's end at 0x8064 up to the application at 0x10000.
    EXPECT_EQ(merged.substr(0x8000 + table.size(), 0x10000 - 0x8000 - table.size()),
              erased(0x10000 - 0x8000 - table.size()));
    EXPECT_EQ(merged.substr(0x10000, app.size()), app);
    EXPECT_EQ(merged.substr(0x20000), packed);
}

TEST(MergeBin, OverlapIsRefusedNamingBoth) {
    TempDir work;
    writeFile(work.file("a.bin"), pattern(0x2000, 1));
    writeFile(work.file("b.bin"), pattern(0x100, 2));
    // a.bin covers 0x1000 to 0x2FFF and b.bin its last 256 bytes. The message gives last
    // addresses, not ends: 0x1000 + 0x2000 - 1 = 0x2FFF.
    RunResult r = runTamblor({"-o", "merged.bin", "merge_bin", "0x1000:a.bin", "0x2F00:b.bin"}, {.cwd = work.path()});
    EXPECT_EQ(r.out, "0x1000:a.bin (0x1000 to 0x2fff) and 0x2F00:b.bin (0x2f00 to 0x2fff) overlap.\n");
    EXPECT_EQ(r.exitCode, 2);
    // The refusal must come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(work.file("merged.bin")));
}

// -fm/-fs/-ff go into the image at the chip's bootloader address, whose digest is computed anew.
TEST(MergeBin, FlashSettingsIntoTheBootloaderImage) {
    TempDir work;
    std::string boot = bootloaderImage();
    writeFile(work.file("boot.bin"), boot);
    // The same image at two bootloader addresses, 0x1000 for the ESP32 and 0 for the ESP32-C3, so
    // the place to patch has to come from the chip given with -c.
    const std::tuple<const char*, const char*, std::size_t> cases[] = {{"ESP32", "0x1000", 0x1000},
                                                                       {"ESP32C3", "0x0", 0}};
    for (const auto& [chip, address, offset] : cases) {
        RunResult r = runTamblor({"-c", chip, "-fm", "dio", "-fs", "8MB", "-ff", "80M", "-o", "merged.bin", "merge_bin",
                                  std::string(address) + ":boot.bin"},
                                 {.cwd = work.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::string merged = readFile(work.file("merged.bin"));
        // For the ESP32 the file begins with 0x1000 bytes of gap, which the next line cuts off;
        // the C3's starts with the image.
        ASSERT_EQ(merged.size(), offset + boot.size());
        std::string image = merged.substr(offset);
        EXPECT_EQ(image[2], 2) << "dio";
        // The upper four bits hold the size and the lower four the frequency: 0x20 for 4MB and 40M
        // becomes 0x3F.
        EXPECT_EQ(static_cast<unsigned char>(image[3]), 0x3Fu) << "8MB, 80M";
        // The digest covers everything before its own 32 bytes. From byte 4 on, that part must be
        // as it was, checksum included.
        std::string body = image.substr(0, image.size() - 32);
        EXPECT_EQ(body.substr(4), boot.substr(4, body.size() - 4));
        std::string digest;
        // The unsigned type matters: a negative char shifted right would give a negative index
        // into hex.
        for (unsigned char c : image.substr(image.size() - 32)) {
            const char* hex = "0123456789abcdef";
            digest += hex[c >> 4];
            digest += hex[c & 15];
        }
        EXPECT_EQ(digest, digestHex("sha256sum", body));
    }
    // For the ESP32 an image at 0x0 is not at the bootloader address, so the setting has nowhere
    // to go and the run must fail rather than drop -fm silently.
    RunResult r = runTamblor({"-c", "ESP32", "-fm", "dio", "-o", "merged.bin", "merge_bin", "0x0:boot.bin"},
                             {.cwd = work.path()});
    EXPECT_EQ(r.out, "No image at 0x1000 to set the flash mode, size and frequency in.\n");
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace tamblor::e2e
