// The flash actions against the simulated chips: what lands in the chip's
// flash, what tamblor prints, and how it copes with a chip that falls silent.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>

#include "harness.h"
#include "sim_peer.h"
#include "stub_files.h"

namespace tamblor::e2e {
namespace {

constexpr std::size_t kFlashSize = 4 * 1024 * 1024;  // the simulator's default
// The two escaped bytes are a capital U with umlaut in UTF-8. The literal is split behind them
// because b and e are hex digits, which the escape would otherwise swallow.
const char* const kOverwritePrompt = "\xC3\x9C" "berschreiben mit Flash-Daten? [y/N] ";
// Under wine every read of a reply waits out its whole time-out, a second per
// flash block: long writes are left to the native build there.
const char* const kWineTooSlow = "wine's serial reads wait out each reply's time-out (1 s per flash block)";

// What a run printed after the connection report (behind the MAC line).
std::string actionOutput(const RunResult& r) {
    std::size_t mac = r.out.find("MAC: ");
    // Without a MAC line the whole output comes back behind a marker, so an exact comparison fails
    // and its message shows what was printed instead. A MAC line without a line end gives an empty
    // string.
    if (mac == std::string::npos) return "(no connection) " + r.out;
    std::size_t end = r.out.find('\n', mac);
    return end == std::string::npos ? std::string() : r.out.substr(end + 1);
}

// Times and rates vary from run to run; they become "#".
std::string normalise(const std::string& text) {
    // Each pattern includes the words around its number, so byte counts and addresses stay exact:
    // "Flash erased, 37 ms" becomes "Flash erased, # ms", but "Wrote 3000 bytes" keeps its 3000.
    static const std::regex took("Took \\d+ ms"), wrote(" in \\d+ ms \\(\\d+ kbit/s\\)"), erased("d, \\d+ ms");
    std::string out = std::regex_replace(text, took, "Took # ms");
    out = std::regex_replace(out, wrote, " in # ms (# kbit/s)");
    return std::regex_replace(out, erased, "d, # ms");
}

std::string pattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed;
    // x wraps modulo 2^32 and hands out its top byte, because the low bits of such a generator
    // repeat after short periods. The same seed gives the same bytes again, so different seeds
    // tell the files of one test apart.
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

std::string gunzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    std::string out;
    char buffer[65536];
    // gzread returns 0 at the end and a negative number on an error. Both end the loop, so a
    // damaged file yields only what was unpacked before the error, and one that cannot be opened
    // yields an empty string.
    for (int n; in != nullptr && (n = gzread(in, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    if (in != nullptr) gzclose(in);
    return out;
}

void writeGzip(const std::string& path, const std::string& bytes) {
    gzFile out = gzopen(path.c_str(), "wb9");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Closing writes out what zlib still buffers; before this the file is incomplete.
    gzclose(out);
}

// Flash contents with `bytes` at `offset` and erased bytes elsewhere.
std::string flashWith(std::size_t offset, const std::string& bytes) {
    std::string flash(kFlashSize, '\xFF');
    // The replaced range is as long as bytes, so the size stays kFlashSize while offset plus
    // length fits into it. Beyond that the string would grow.
    flash.replace(offset, bytes.size(), bytes);
    return flash;
}

std::string erased(std::size_t length) { return std::string(length, '\xFF'); }

struct FlashSim : testing::Test {
    Settings settings;
    TempDir work, stubs, noStubs;
    std::string flashPath;
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and a skip in SetUp keeps the test body from running.
        if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
        writeTestStubs(stubs.path());
        flashPath = work.file("flash.bin");
    }
    // Puts the port ahead of the action and runs in work, so that tests can name their files
    // without a directory. args and options are copies: a caller's list, such as WriteSet::args,
    // stays unchanged.
    RunResult tamblor(const Simulator& sim, std::vector<std::string> args, RunOptions options = {}) {
        args.insert(args.begin(), {"-p", sim.port()});
        options.env.insert(options.env.begin(), {settings.env(), stubDirEnv(stubs.path())});  // the test's own win
        options.cwd = work.path();
        return runTamblor(args, options);
    }
    std::string flash(Simulator& sim) {
        sim.stop();  // it writes its flash file when it ends
        return readFile(flashPath);
    }
    std::string sample(const char* name) const { return samplesDir() + "/" + name; }
};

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
        // Each segment is its address and its length, four bytes each with the lowest first,
        // followed by its data. For 0x30000 and 300 bytes that starts 00 00 03 00 2C 01 00 00.
        for (auto [address, bytes] : {std::pair{0x30000u, &first}, std::pair{0x31000u, &second}}) {
            for (std::uint32_t word : {address, static_cast<std::uint32_t>(bytes->size())})
                for (int i = 0; i < 4; ++i) image.push_back(static_cast<char>(word >> (8 * i)));
            image += *bytes;
        }
        // Fills up to a multiple of 16, with a whole 16 bytes if the size already is one. Here 8 +
        // (8 + 300) + (8 + 64) is 388, so 12 zeros make it 400.
        image.append(16 - image.size() % 16, '\0');
        writeFile(work.file("segments.img"), image);
        // The flash has to end up with the unpacked bytes, whichever side unpacks them, so these
        // are kept for expectIn.
        gzipped = gunzip(gzipPath);
        args = {"write_flash", "0x9000:raw.bin", "app@20000.bin", "segments.img", "0x100000:" + gzipPath};
    }
    void expectIn(const std::string& flash) const {
        // A wrong size leaves this function before a substr beyond the end could throw. The
        // calling test itself goes on.
        ASSERT_EQ(flash.size(), kFlashSize);
        EXPECT_EQ(flash.substr(0x9000, raw.size()), raw);
        // raw ends at 0x9000 + 3000 = 0x9BB8, and the 4096 bytes from there must still be erased.
        EXPECT_EQ(flash.substr(0x9000 + raw.size(), 0x1000), erased(0x1000)) << "the padding wrote nothing";
        EXPECT_EQ(flash.substr(0x20000, named.size()), named);
        EXPECT_EQ(flash.substr(0x30000, first.size()), first);
        EXPECT_EQ(flash.substr(0x31000, second.size()), second);
        EXPECT_EQ(flash.substr(0x100000, gzipped.size()), gzipped);
        EXPECT_EQ(flash.substr(0, 0x9000), erased(0x9000));
    }
};

TEST_F(FlashSim, WriteToEsp8266SendsPlainBlocks) {
    if (underWine()) GTEST_SKIP() << kWineTooSlow;
    Simulator sim({"--chip", "8266", "--flash", flashPath});
    WriteSet files(work, sample("esp8266_tasmota-minimal.bin.gz"));
    RunResult r = tamblor(sim, files.args);
    std::string out = normalise(actionOutput(r));
    EXPECT_EQ(r.exitCode, 0);
    // The exact comparison stops before the gzip file, whose length depends on the sample; only
    // its last line is checked below. The addresses advance by 1024 bytes, so 3000 bytes take
    // three blocks, at 33, 66 and 100 %, and 5000 bytes take five.
    EXPECT_EQ(out.substr(0, out.find("Erasing flash...Took # ms to erase flash block\rWriting at 0x100000")),
              "Load stub @4010D000L1800L838 @3FFFACA8L300 loaded, start at 4010D004 running.\n"
              "Erasing flash...Took # ms to erase flash block"
              "\rWriting at 0x9000... (33 %).\rWriting at 0x9400... (66 %).\rWriting at 0x9800... (100 %)."
              "\rWrote 3000 bytes at 0x9000 in # ms (# kbit/s)\n"
              "Erasing flash...Took # ms to erase flash block"
              "\rWriting at 0x20000... (20 %).\rWriting at 0x20400... (40 %).\rWriting at 0x20800... (60 %)."
              "\rWriting at 0x20c00... (80 %).\rWriting at 0x21000... (100 %)."
              "\rWrote 5000 bytes at 0x20000 in # ms (# kbit/s)\n"
              "Erasing flash...Took # ms to erase flash block\rWriting at 0x30000... (100 %)."
              "\rWrote 300 bytes at 0x30000 in # ms (# kbit/s)\n"
              "Erasing flash...Took # ms to erase flash block\rWriting at 0x31000... (100 %)."
              "\rWrote 64 bytes at 0x31000 in # ms (# kbit/s)\n");
    EXPECT_TRUE(out.ends_with("... (100 %).\rWrote " + std::to_string(files.gzipped.size()) +
                              " bytes at 0x100000 in # ms (# kbit/s)\n"))
        << out.substr(out.size() - 200);
    // flash stops the simulator, so it comes before the look at the log. The search for the bare
    // prefix "FLASH_DEFL" then rules out all commands that begin with it.
    files.expectIn(flash(sim));
    EXPECT_EQ(sim.log().find("FLASH_DEFL"), std::string::npos);
}

TEST_F(FlashSim, WriteToEsp32SendsDeflateBlocks) {
    if (underWine()) GTEST_SKIP() << kWineTooSlow;
    Simulator sim({"--chip", "32", "--flash", flashPath});
    std::string gz = work.file("data.gz");
    // The pattern hardly compresses and the run of x shrinks to almost nothing, so one file brings
    // both kinds of data. The output counts unpacked bytes: 20000 + 30000 = 50000.
    writeGzip(gz, pattern(20000, 5) + std::string(30000, 'x'));
    WriteSet files(work, gz);
    RunResult r = tamblor(sim, files.args);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = normalise(actionOutput(r));
    // rfind from position 0 can match only at the very start, which makes this a check of the
    // beginning. The percentage behind the bracket is left open.
    EXPECT_EQ(out.rfind("Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
                        "Erasing flash...Took # ms to erase flash block\rWriting at 0x9000... (",
                        0),
              0u)
        << out;
    for (const char* line : {"\rWrote 3000 bytes at 0x9000 in # ms (# kbit/s)\n", "\rWrote 5000 bytes at 0x20000 in",
                             "\rWrote 300 bytes at 0x30000 in", "\rWrote 64 bytes at 0x31000 in",
                             "\rWrote 50000 bytes at 0x100000 in # ms (# kbit/s)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    files.expectIn(flash(sim));
    std::string log = sim.log();
    // Both checks are needed: some data went out compressed, and none of it as plain blocks.
    EXPECT_NE(log.find("host FLASH_DEFL_DATA len=272"), std::string::npos);
    EXPECT_EQ(log.find("host FLASH_DATA"), std::string::npos);
}

TEST_F(FlashSim, BuiltInStubsWriteAndVerify) {
    std::string data = pattern(5000, 9);
    writeFile(work.file("data.bin"), data);
    for (const char* chip : {"8266", "32", "32C3"}) {
        Simulator sim({"--chip", chip, "--flash", flashPath});
        RunOptions builtIn{.env = {"TAMBLOR_STUB_DIR="}};  // empty: the images carried in the program
        RunResult r = tamblor(sim, {"write_flash", "0x3000:data.bin"}, builtIn);
        std::string out = normalise(actionOutput(r));
        // Only the form is checked, so the built-in images may change: two segments, each an
        // address with one or more lengths, and then the start address.
        EXPECT_TRUE(std::regex_search(out, std::regex("^Load stub( @[0-9A-F]+(L[0-9A-F]+)+){2} loaded, start at "
                                                      "[0-9A-F]+ running\\.\n")))
            << chip << ": " << out;
        EXPECT_TRUE(out.ends_with("\rWrote 5000 bytes at 0x3000 in # ms (# kbit/s)\n")) << chip << ": " << out;
        r = tamblor(sim, {"verify_flash", "0x3000:data.bin"}, builtIn);
        // 5000 is 0x1388, so the last address is 0x3000 + 0x1388 - 1 = 0x4387. The verify run
        // needs the simulator still alive, which is why flash, which ends it, comes last.
        EXPECT_TRUE(actionOutput(r).ends_with(" = MD5 hash for flash from 3000 to 4387, equal, okay.\n")) << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
        EXPECT_EQ(flash(sim).substr(0x3000, data.size()), data) << chip;
    }
}

TEST_F(FlashSim, ChipFallingSilentMidWriteAbandonsTheFileAndTheNextOneFollows) {
    Simulator sim({"--chip", "32", "--stall-after", "25"});
    writeFile(work.file("big.bin"), pattern(100000, 6));
    writeFile(work.file("small.bin"), "small");
    RunResult r = tamblor(sim, {"write_flash", "0x10000:big.bin", "0x80000:small.bin"});
    std::string out = actionOutput(r);
    // A seq starting with 0 does not match, so the silence must fall inside the transfer. The
    // second failure belongs to small.bin, which is still tried although the chip no longer
    // answers.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\(\\d+ %\\)\nFailed to write to target Flash after seq [1-9][0-9]*: Read Timeout\n"
                                                  "Erasing flash\\.\\.\\.Failed to enter Flash download mode: Read Timeout\n$")))
        << out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
}

// Adds known flash contents for reading and verifying: a firmware image at 0x1000, patterned bytes
// from 0x200000 to 0x202FFF that are no such image, and erased bytes elsewhere.
struct ReadSim : FlashSim {
    std::string boot = readFile(sample("esp32_bootloader_raccoon.bin"));
    std::string flashBefore;
    void SetUp() override {
        // The base has to run first because it sets flashPath. googletest calls only the most
        // derived SetUp, so without this line there would be no stubs either.
        FlashSim::SetUp();
        flashBefore = flashWith(0x1000, boot);
        flashBefore.replace(0x200000, 0x3000, pattern(0x3000, 7));
        // Must be written before a test starts its simulator, which takes its flash contents from
        // this file.
        writeFile(flashPath, flashBefore);
    }
};

TEST_F(ReadSim, IntoNewIdenticalAndDifferingFiles) {
    Simulator sim({"--chip", "32", "--flash", flashPath});
    // New file, default length: the image found at 0x1000 shortens the read;
    // the packets behind it are refused, so the stream breaks off.
    RunResult r = tamblor(sim, {"read_flash", "0x1000:boot.bin"});
    // One dot stands for 1024 bytes or a part of them: 22 dots cover the 21920 bytes of the image,
    // and the four behind the message bring the count to 26 * 1024 = 26624. The aborted read still
    // counts as a success.
    EXPECT_EQ(actionOutput(r), "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
                               "Reading 28672 (0x7000) bytes" + std::string(22, '.') +
                                   "\nDetected firmware image has 21920 (55A0) bytes, no idea how to stop reading ...."
                                   "\nRead aborted at 26624 (6800) bytes with 0 bytes: Read Timeout\nSave: okay.\n");
    EXPECT_EQ(r.exitCode, 0);
    // The file ends where the image ends, although more bytes than that had arrived.
    EXPECT_EQ(readFile(work.file("boot.bin")), boot);

    // The same file again: its length is the read length, and it matches.
    auto stamp = std::filesystem::last_write_time(work.file("boot.bin"));
    r = tamblor(sim, {"read_flash", "0x1000:boot.bin"});
    EXPECT_EQ(actionOutput(r), "Stub is already running. No upload necessary.\nReading 21920 (0x55A0) bytes" +
                                   std::string(22, '.') + "\nMD5 hash from ESP32 = ee5ed635473316645ccee9fa2febc61e\n"
                                   "Verify: okay.\n\n");
    EXPECT_EQ(r.exitCode, 0);
    // An unchanged time stamp shows that the file was left alone; equal contents alone would not
    // tell that from a rewrite.
    EXPECT_EQ(std::filesystem::last_write_time(work.file("boot.bin")), stamp);

    // A differing file: without a terminal to ask, the answer is no.
    std::string changed = flashBefore.substr(0x200000, 0x1800);
    // Flips the lowest bit of one byte, so the first difference is at offset 100, the number the
    // message must name.
    changed[100] ^= 1;
    writeFile(work.file("part.bin"), changed);
    r = tamblor(sim, {"read_flash", "0x200000:part.bin"});
    // The length 0x1800 comes from the existing file. That is 6 * 1024 bytes and so six dots: one
    // before the remark about the image and five after it.
    EXPECT_TRUE(std::regex_match(actionOutput(r),
                                 std::regex("Stub is already running\\. No upload necessary\\.\n"
                                            "Reading 6144 \\(0x1800\\) bytes\\. Not a firmware image \\.{5}\n"
                                            "MD5 hash from ESP32 = [0-9a-f]{32}\n"
                                            "Verify: failed at offset 100!\n\n")))
        << actionOutput(r);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(readFile(work.file("part.bin")), changed);

    // The checks above have already run and keep their results; only the part with the question is
    // left out.
    if (underWine()) GTEST_SKIP() << "the Windows build asks in a message box, which wine cannot answer here";
    r = tamblor(sim, {"read_flash", "0x200000:part.bin"}, {.input = "y\n", .terminalInput = true});
    std::string out = actionOutput(r);
    EXPECT_TRUE(out.ends_with("\nVerify: failed at offset 100!\n" + std::string(kOverwritePrompt) + "Save: okay.\n"))
        << out;
    EXPECT_EQ(r.exitCode, 0);
    // After the "y" the file holds the chip's bytes, so the flipped bit is gone and the length is
    // still 0x1800.
    EXPECT_EQ(readFile(work.file("part.bin")), flashBefore.substr(0x200000, 0x1800));
}

TEST_F(ReadSim, StreamThatBreaksOffKeepsWhatCameAndErasedBytesForTheRest) {
    Simulator sim({"--chip", "32", "--flash", flashPath, "--stub-running", "--stall-after", "18"});
    RunResult r = tamblor(sim, {"read_flash", "0x200000L0x3000:part.bin"});
    // The output needs a variable of its own because the match below keeps iterators into it.
    std::string out = actionOutput(r);
    std::smatch at;
    ASSERT_TRUE(std::regex_search(out, at, std::regex("\nRead aborted at (\\d+) \\([0-9A-F]+\\) bytes with 0 bytes: "
                                                      "Read Timeout\nSave: okay\\.\n$")))
        << out;
    std::size_t received = std::stoul(at[1]);
    // The break has to fall inside the 0x3000 bytes. With nothing or everything received, the
    // comparison below would not show how the two parts are joined.
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, 0x3000u);
    // The file has the full requested length, so offsets in it stay valid: if 0x1000 bytes
    // arrived, 0x2000 bytes of 0xFF follow.
    EXPECT_EQ(readFile(work.file("part.bin")), flashBefore.substr(0x200000, received) + erased(0x3000 - received));
}

TEST_F(ReadSim, VerifyThroughTheStubAndThroughTheRomLoader) {
    writeFile(work.file("boot.bin"), boot);
    const std::string fileLine = "ee5ed635473316645ccee9fa2febc61e = MD5 hash for file boot.bin\n";
    // The image has 21920 = 0x55A0 bytes, so from 0x1000 it ends at 0x659F, and from 0x2000 at
    // 0x759F.
    const std::string equal = "ee5ed635473316645ccee9fa2febc61e = MD5 hash for flash from 1000 to 659F, equal, okay.\n";
    for (bool stub : {true, false}) {
        // Each pass needs a new simulator, since a stub left running by the first would answer in
        // the second too.
        Simulator sim({"--chip", "32", "--flash", flashPath});
        RunOptions options;
        if (!stub) options.env = {stubDirEnv(noStubs.path())};  // no stub image: the ROM loader answers
        RunResult r = tamblor(sim, {"verify_flash", "0x1000:boot.bin", "0x2000:boot.bin", "0x1000:boot.bin"}, options);
        std::string out = actionOutput(r);
        std::string wait = stub ? "wait upto 185 ms while firmware calculates MD5 hash...\r" : "";
        std::smatch other;
        // The digest at 0x2000 is not known beforehand. It is captured here and put into the
        // expected text, so that the whole output can still be compared exactly. The assertion
        // guards the use of the match.
        ASSERT_TRUE(std::regex_search(out, other, std::regex("([0-9a-f]{32}) = MD5 hash for flash from 2000 to 759F, "
                                                             "not equal!\n")))
            << out;
        // Without a stub image "Load stub" gets no line end, so the first file line follows it
        // directly. The third argument matches again, which shows that a difference does not stop
        // the action, and yet the exit code is 2.
        EXPECT_EQ(out, std::string(stub ? "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
                                        : "Load stub") +
                           fileLine + wait + equal + fileLine + wait + other.str() + fileLine + wait + equal)
            << stub;
        EXPECT_EQ(r.exitCode, 2) << "a digest differed";
        sim.stop();
        // The length of the reply tells who answered: the stub sends 16 raw digest bytes and 2
        // status bytes, the ESP32's ROM loader 32 hex characters and 4 status bytes.
        EXPECT_NE(sim.log().find(stub ? "chip SPI_FLASH_MD5 len=18" : "chip SPI_FLASH_MD5 len=36"), std::string::npos);
    }
}

TEST_F(FlashSim, VerifyRefusals) {
    Simulator sim({"--chip", "32"});
    writeFile(work.file("fw.bin"), "firmware");
    writeGzip(work.file("fw.gz"), "firmware");
    // One argument per refusal: a file that does not exist, one without an address, and one that
    // is compressed. Each is followed by a valid argument that must leave no trace in the output.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.bin", "File missing.bin could not be open for reading!\n"},
        {"fw.bin", "Address must be given!\n"},
        {"0:fw.gz", "Compressed data not yet allowed for this action.\n"},
    };
    for (const auto& [arg, message] : cases) {
        RunResult r = tamblor(sim, {"verify_flash", arg, "0:fw.bin"});
        std::string out = actionOutput(r);
        // Cuts off the first line, which is about the stub and differs between the first run and
        // the later ones on the same simulator. Without a line end, npos + 1 is 0 and the whole
        // output is compared.
        EXPECT_EQ(out.substr(out.find('\n') + 1), message) << arg;  // the action stops at the first refusal
        EXPECT_EQ(r.exitCode, 2);
    }
}

TEST_F(FlashSim, EraseFlash) {
    // Gives the chip something to erase; on blank flash the final comparison would pass without
    // any erase.
    writeFile(flashPath, pattern(0x10000, 8));
    Simulator sim({"--chip", "32", "--flash", flashPath});
    RunResult r = tamblor(sim, {"erase_flash"});
    EXPECT_EQ(normalise(actionOutput(r)),
              "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\nFlash erased, # ms\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(flash(sim), erased(kFlashSize));
}

TEST_F(FlashSim, RunLeavesTheLoaderWithTheBeginEachRomTakes) {
    // The begin command has four 32-bit words for the first two chips, 16 bytes, and a fifth for
    // the other two, 20 bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"8266", "host FLASH_BEGIN len=16"},
        {"32", "host FLASH_BEGIN len=16"},
        {"32S2", "host FLASH_BEGIN len=20"},
        {"32C3", "host FLASH_BEGIN len=20"},
    };
    for (const auto& [chip, begin] : cases) {
        Simulator sim({"--chip", chip});
        RunResult r = tamblor(sim, {"run"});
        // run prints this because it sends a begin command, though it has no data to write.
        EXPECT_EQ(normalise(actionOutput(r)), "Took # ms to erase flash block") << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
        sim.stop();
        std::string log = sim.log();
        EXPECT_NE(log.find(begin), std::string::npos) << chip;
        EXPECT_NE(log.find("the loader is left"), std::string::npos) << chip;
        EXPECT_EQ(log.find("MEM_BEGIN"), std::string::npos) << "no stub for run";
    }
}

TEST_F(FlashSim, FlashId) {
    // The output is pinned per chip, down to the missing line ends. In 4016 the last byte is the
    // capacity as a power of two: 0x16 is 22, and 2^22 bytes are the 4 MB given to the simulator.
    const std::pair<const char*, const char*> cases[] = {
        {"8266", "Took # ms to erase flash blockManufacturer: efDevice: 4016"},
        {"32", "SUPPORT ESP32 LATER"},
        {"32C3", ""},
    };
    for (const auto& [chip, expected] : cases) {
        Simulator sim({"--chip", chip, "--flash-size", "4MB"});
        RunResult r = tamblor(sim, {"flash_id"});
        EXPECT_EQ(normalise(actionOutput(r)), expected) << chip;
        EXPECT_EQ(r.exitCode, 0) << chip;
    }
}

TEST_F(FlashSim, StubUploadForEveryFamilyOnceAndItsFailures) {
    // The ESP32-C3 at ECO 2: a running stub does not answer the security info, and
    // the detection value of later ECOs is not in the chip table.
    std::vector<std::string> families{"8266", "32", "32S2", "32S3", "32C3", "32C6", "32H2", "32C2", "32P4"};
    if (underWine()) families.resize(2);  // each run there waits out the erase's time-out
    for (const std::string& chip : families) {
        // The simulator lives through both runs of a pass; the second can find the stub running
        // only because of that.
        Simulator sim({"--chip", chip, "--eco", chip == "32C3" ? "2" : "0"});
        RunResult r = tamblor(sim, {"erase_flash"});
        std::string out = normalise(actionOutput(r));
        EXPECT_TRUE(std::regex_match(out, std::regex("Load stub( @[0-9A-F]+(L[0-9A-F]+)+){2} loaded, start at [0-9A-F]+ "
                                                     "running\\.\nFlash erased, # ms\n")))
            << chip << ": " << out;
        r = tamblor(sim, {"erase_flash"});  // the stub still runs from the first connection
        EXPECT_EQ(normalise(actionOutput(r)), "Stub is already running. No upload necessary.\nFlash erased, # ms\n")
            << chip;
    }
    {
        Simulator sim({"--chip", "32"});
        // nothing.bin does not exist either, but the output must end at "Load stub": the missing
        // stub stops the action before any complaint about the file.
        RunResult r = tamblor(sim, {"write_flash", "0:nothing.bin"}, {.env = {stubDirEnv(noStubs.path())}});
        EXPECT_EQ(actionOutput(r), "Load stub");
        EXPECT_EQ(r.exitCode, 2);
    }
    // The first segment alone has 0xDCC = 3532 bytes, so 3000 bytes cannot hold it.
    writeFile(stubs.file("stub_32.bin"), readFile(stubs.file("stub_32.bin")).substr(0, 3000));  // a segment cut short
    for (const char* fault : {"--bad-greeting=unterminated", "--bad-greeting=silent"}) {
        Simulator sim({"--chip", "32", fault});
        RunResult r = tamblor(sim, {"erase_flash"});
        EXPECT_EQ(actionOutput(r), "Load stub") << fault << ": a damaged image is not uploaded";
    }
    // Puts the whole image back; with the shortened one the greeting cases below would end before
    // the upload.
    writeTestStubs(stubs.path());
    for (const char* fault : {"--bad-greeting=unterminated", "--bad-greeting=silent", "--bad-greeting=wrong"}) {
        Simulator sim({"--chip", "32", fault});
        RunResult r = tamblor(sim, {"erase_flash"});
        // The image is uploaded and started, but the line ends without "running." because no
        // proper greeting came, and the erase is not tried.
        EXPECT_EQ(actionOutput(r), "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC\n") << fault;
        EXPECT_EQ(r.exitCode, 2);
    }
}

}  // namespace
}  // namespace tamblor::e2e
