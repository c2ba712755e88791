// What the user hands tamblor, refused when it cannot be right: bad numbers
// and rates before anything is sent, files that are no regular files or are
// too large, empty output names; and output files that are never left half
// written, even when the program is stopped by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "flash_sim.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

namespace fs = std::filesystem;

// The shared end of each message about a bad number, kept in one place so that the cases spell out
// only what differs.
const std::string kNumberForms = "; give 32-bit numbers: 0x... hexadecimal, 0... octal, else decimal\n";

// Adds file helpers to the simulator fixture. The names given to them are relative to `work`,
// apart from `stored`, which points into the private settings folder.
struct InputSim : FlashSim {
    // The files in `work`, by name.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work.path())) names.push_back(entry.path().filename());
        // A directory iterator gives no fixed order, and the tests compare the result with a whole
        // vector.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The assertion leaves this helper but not the calling test, which goes on after a failed
    // mkfifo with the failure recorded.
    void makeFifo(const std::string& name) const { ASSERT_EQ(::mkfifo(work.file(name).c_str(), 0600), 0); }
    // resize_file needs an existing file, hence the empty one first. Growing it writes no data, so
    // on a file system with sparse files a size of gigabytes takes hardly any space or time.
    void makeSparse(const std::string& name, std::uint64_t size) const {
        fs::path path = work.file(name);
        writeFile(path, "");
        fs::resize_file(path, size);
    }
    std::string stored(const char* name) const { return settings.folder.file(std::string("vorrel/tamblor/") + name); }
};

TEST_F(InputSim, BadNumbersAndRatesAreRefusedBeforeAnythingIsSent) {
    Simulator sim({"--chip", "32"});
    // In the first case a good address stands before the bad one, so the arguments have to be
    // checked as a whole before the first is used. 0x100000000 is 2^32, one more than the largest
    // 32-bit number.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"read_mem", "0x3ff5a004", "0x"},
         "Bad address 0x: the address has characters behind the number" + kNumberForms},
        {{"read_mem", "zz"}, "Bad address zz: the address is not a number" + kNumberForms},
        {{"read_mem", "0x3FF5A004extra"},
         "Bad address 0x3FF5A004extra: the address has characters behind the number" + kNumberForms},
        {{"read_mem", "0x100000000"}, "Bad address 0x100000000: the address is wider than 32 bits" + kNumberForms},
        {{"write_mem", "1:2:3:4:5"}, "Bad addr:value[:mask] 1:2:3:4:5: more than addr:value:mask" + kNumberForms},
        {{"write_mem", "0x3FF5A004"}, "Bad addr:value[:mask] 0x3FF5A004: no value behind the address" + kNumberForms},
        {{"write_mem", "0x3FF5A004:1:0x1FFFFFFFF"},
         "Bad addr:value[:mask] 0x3FF5A004:1:0x1FFFFFFFF: the mask is wider than 32 bits" + kNumberForms},
    };
    for (const auto& [args, line] : cases) {
        RunResult r = tamblor(sim, args);
        EXPECT_EQ(r.out, line) << args.back();
        EXPECT_EQ(r.exitCode, 2) << args.back();
    }
    // Covers values below 300, one far above 5000000 (0xFFFFFFFF is 4294967295), a word, and a
    // plausible number with text behind it. The message has to repeat the argument as it was
    // typed.
    for (const char* rate : {"0", "-1", "abc", "1", "0xFFFFFFFF", "9600baud"}) {
        RunResult r = tamblor(sim, {"-b", rate, "read_mac"});
        EXPECT_EQ(r.out, std::string("Invalid baud rate ") + rate + ": give a rate from 300 to 5000000\n");
        EXPECT_EQ(r.exitCode, 2) << rate;
    }
    // One simulator serves all the runs above, so a single look at its log, once it has stopped,
    // covers every bad number and rate.
    sim.stop();
    EXPECT_EQ(sim.log().find("host "), std::string::npos) << "something was sent:\n" << sim.log();
}

TEST_F(InputSim, StoredRateThatCannotBeRightCountsAsNone) {
    if (underWine()) GTEST_SKIP() << "the stored record is written as a file here, not into wine's registry";
    Simulator sim({"--chip", "32"});
    for (std::uint32_t rate : {0u, 0xFFFFFFFFu}) {
        // The length is given because the literal begins with zero bytes, at which the constructor
        // without a length would stop and leave the string empty.
        std::string record("\0\0\0\0\0\x02", 6);
        // Appends the rate in four bytes, the lowest first, which makes the record ten bytes long.
        // LastBaud below gets just these four, from offset 6 on.
        for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(rate >> (8 * i)));
        fs::create_directories(fs::path(stored("ComSel")).parent_path());
        writeFile(stored("ComSel"), record);
        writeFile(stored("LastBaud"), record.substr(6));
        RunResult r = tamblor(sim, {"read_mac"});
        // Finding the MAC shows that the program went on to connect at a usable rate instead of
        // failing on the stored one, as it does for the same values given with -b.
        EXPECT_NE(r.out.find("MAC: "), std::string::npos) << rate << "\n" << r.out;
        EXPECT_EQ(r.exitCode, 0) << rate;
    }
}

// A FIFO, a folder or a device is refused by its kind, never waited on.
TEST_F(InputSim, FilesThatAreNoRegularFilesAreRefused) {
    Simulator sim({"--chip", "32"});
    fs::create_directory(work.file("dir"));
    writeFile(work.file("seg.bin"), "abcd");
    // Pairs the name handed to the program with the beginning of the message expected for it; the
    // common end is added in the loop.
    std::vector<std::pair<std::string, std::string>> names{{"dir", "dir is a folder"}};
    if (!underWine()) {  // wine has no FIFOs or Linux devices to show
        makeFifo("fifo");
        names.push_back({"fifo", "fifo is a FIFO"});
        names.push_back({"/dev/null", "/dev/null is a device"});
    }
    for (const auto& [name, kind] : names) {
        const std::string line = kind + ", not a regular file\n";
        // The name is an input for write_flash, verify_flash and load_ram and an output for
        // read_flash and dump_mem; both uses have to give the same refusal. load_ram prints its
        // heading before it looks at the file.
        const std::pair<std::vector<std::string>, std::string> cases[] = {
            {{"write_flash", "0x10000:" + name}, line},
            {{"verify_flash", "0x10000:" + name}, line},
            {{"read_flash", "0x10000L0x100:" + name}, line},
            {{"dump_mem", "0x3ff5a000L0x10:" + name}, line},
            {{"load_ram", "0x3ffe8000:" + name}, "RAM load\n" + line},
        };
        for (const auto& [args, expected] : cases) {
            // Opening a FIFO that has no other end blocks. The shorter time-out turns such a wait
            // into a failed `timedOut` check within 20 seconds.
            RunResult r = tamblor(sim, args, {.timeoutMs = 20000});
            std::string out = actionOutput(r);
            EXPECT_TRUE(out.ends_with(expected)) << args[0] << " " << name << "\n" << out;
            EXPECT_EQ(r.exitCode, 2) << args[0] << " " << name;
            EXPECT_FALSE(r.timedOut) << args[0] << " " << name;
        }
        // The same refusal from the actions that need no chip, the last one with the name as
        // make_image's output. There is no connection text in front, so the message is looked for
        // at the start; only image_info prints its "File" line first.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"image_info", name},
                                                     {"make_image", "-o", "out.bin", "0x40100000:" + name},
                                                     {"elf2image", "-i", name},
                                                     {"make_image", "-o", name, "0x40100000:seg.bin"}}) {
            RunResult r = runTamblor(args, {.cwd = work.path(), .timeoutMs = 20000});
            EXPECT_TRUE(r.out.starts_with(args[0] == "image_info" ? "File " + name + ":\n" + line : line))
                << args[0] << " " << name << "\n"
                << r.out;
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_FALSE(r.timedOut);
        }
    }
}

TEST_F(InputSim, SettingsThatAreNoFilesAreIgnored) {
    if (underWine()) GTEST_SKIP() << "the settings live in wine's registry there";
    Simulator sim({"--chip", "32"});
    // mkfifo creates no parent folders, so the settings folder has to exist before the loop.
    fs::create_directories(stored(""));
    // With a FIFO in place of each setting, a program that simply opened one to read it would
    // hang. The run has to end in time and still find the MAC.
    for (const char* name : {"ComSel", "ComPath", "LastBaud"}) ASSERT_EQ(::mkfifo(stored(name).c_str(), 0600), 0);
    RunResult r = tamblor(sim, {"read_mac"}, {.timeoutMs = 20000});
    EXPECT_NE(r.out.find("MAC: "), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
}

// Refused from the size alone: nothing of it is read into memory.
TEST_F(InputSim, FilesLargerThanAnyFlashAreRefusedFromTheirSize) {
    makeSparse("huge.bin", 3ull << 30);
    makeSparse("17m.bin", 17u << 20);
    // Zeros pack to a small fraction of their size, so the file itself is far below the limit. The
    // refusal has to come from counting the bytes as they are inflated.
    writeGzip(work.file("bomb.gz"), std::string(17u << 20, '\0'));
    {
        // The block ends this simulator before the one for the other chip starts. The limits
        // differ: the ESP32 allows 134217728 bytes (128 MiB), which the 3 GiB file exceeds, while
        // the ESP8266 below allows 16777216 (16 MiB), which 17 MiB is just enough to pass.
        Simulator sim({"--chip", "32"});
        RunResult r = tamblor(sim, {"write_flash", "0x0:huge.bin"});
        EXPECT_TRUE(actionOutput(r).ends_with("File huge.bin is too large: 3221225472 bytes, at most 134217728 fit\n"))
            << actionOutput(r);
        EXPECT_EQ(r.exitCode, 2);
    }
    Simulator sim({"--chip", "8266"});
    const std::pair<std::string, std::string> cases[] = {
        {"0x0:17m.bin", "File 17m.bin is too large: 17825792 bytes, at most 16777216 fit\n"},
        {"0x0:bomb.gz", "Bad gzip file bomb.gz: it inflates to more than 16777216 bytes\n"},
    };
    for (const auto& [arg, line] : cases) {
        for (const char* action : {"write_flash", "verify_flash"}) {
            RunResult r = tamblor(sim, {action, arg});
            EXPECT_TRUE(actionOutput(r).ends_with(line)) << action << " " << arg << "\n" << actionOutput(r);
            EXPECT_EQ(r.exitCode, 2);
        }
    }
    RunResult r = runTamblor({"make_image", "-o", "out.bin", "0x40100000:huge.bin"}, {.cwd = work.path()});
    EXPECT_TRUE(r.out.starts_with("File huge.bin is too large: 3221225472 bytes, at most 134217728 fit\n")) << r.out;
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(InputSim, EmptyOutputNamesAndFilesThatCannotBeLoaded) {
    Simulator sim({"--chip", "32"});
    writeFile(work.file("code.bin"), "abcd");
    // Each expected text is the end of the output, so the first case also shows that load_ram
    // stops at the missing file: the third argument is valid, but nothing about it may follow.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        // First, while the ROM loader still answers: read_flash starts the stub.
        {{"load_ram", "0x3ffb0000:code.bin", "missing.bin", "0x3ffb1000:code.bin"},
         "\ndone!\nCould not open file missing.bin!\n"},  // and nothing started after it
        {{"read_flash", "0x0L0x10:"}, "No file name in 0x0L0x10:\n"},
        {{"dump_mem", "0x3ff5a000L0x10:"}, "No file name in 0x3ff5a000L0x10:\n"},
        {{"dump_mem", "0x100000000L0x10:x.bin"}, "Number wider than 32 bits in 0x100000000L0x10:x.bin\n"},
    };
    for (const auto& [args, expected] : cases) {
        RunResult r = tamblor(sim, args);
        EXPECT_TRUE(actionOutput(r).ends_with(expected)) << args[1] << "\n" << actionOutput(r);
        EXPECT_EQ(r.exitCode, 2);
    }
    // None of the refused dumps may leave a file behind, neither x.bin nor one with an empty or
    // temporary name.
    EXPECT_EQ(workFiles(), std::vector<std::string>{"code.bin"});
}

TEST_F(InputSim, ExistingFileOfAnotherSizeIsComparedAndCanBeReplaced) {
    std::string firmware = pattern(0x100, 5);
    writeFile(flashPath, flashWith(0x9000, firmware));
    Simulator sim({"--chip", "32", "--flash", flashPath});
    // One file is shorter than the 256 bytes read and one longer, and each matches as far as both
    // go. The reported offset is where the shorter of the two ends: min(10, 256) = 10 for the
    // first, min(260, 256) = 256 for the second.
    for (const std::string& existing : {firmware.substr(0, 10), firmware + "tail"}) {
        writeFile(work.file("out.bin"), existing);
        RunResult r = tamblor(sim, {"read_flash", "0x9000L0x100:out.bin"});
        std::string out = actionOutput(r);
        EXPECT_NE(out.find("Verify: failed at offset " + std::to_string(std::min<std::size_t>(existing.size(), 0x100)) +
                           "!\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(r.exitCode, 2);
        // Standard input is a pipe here, so nobody can agree to the replacement, and the file has
        // to stay as it was.
        EXPECT_EQ(readFile(work.file("out.bin")), existing);
    }
    if (underWine()) GTEST_SKIP() << "the Windows build asks in a message box, which wine cannot answer here";
    // The answer is typed ahead on a pseudo-terminal, so the question can be asked. out.bin still
    // holds the longer contents from the loop; the final comparison thus also shows that the old
    // tail is gone.
    RunResult r = tamblor(sim, {"read_flash", "0x9000L0x100:out.bin"}, {.input = "y\n", .terminalInput = true});
    EXPECT_TRUE(actionOutput(r).ends_with("Save: okay.\n")) << actionOutput(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(work.file("out.bin")), firmware);
}

// Whether the work folder's file system makes unnamed files.
bool folderHasTmpfile(const std::string& folder) {
    // O_TMPFILE takes a folder and makes a file without a name in it; it has to be combined with
    // write access. Any failure counts as no support, and closing the descriptor removes the file
    // again.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A dump over a slow line is stopped halfway: no file, no temporary file.
TEST_F(InputSim, StoppedDumpLeavesNoFile) {
    if (underWine()) GTEST_SKIP() << "POSIX signals";
    bool unnamed = folderHasTmpfile(work.path());
    struct Case {
        int sig;
        bool namedTemporary;  // as on a file system without O_TMPFILE
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}, {SIGKILL, false}};
    for (const Case& c : cases) {
        // SIGKILL cannot be caught, so the program gets no chance to clean up. Only an unnamed
        // file vanishes by itself then, when the kernel closes its last descriptor.
        if (c.sig == SIGKILL && !unnamed) {
            std::cout << "skipped SIGKILL: " << work.path() << " has no O_TMPFILE, so a killed run leaves its "
                      << "temporary file\n";
            continue;
        }
        Simulator sim({"--chip", "32", "--latency-ms", "2"});
        // On a terminal the progress line shows from the first word on.
        RunOptions options{.cwd = work.path(), .terminalOutput = true, .timeoutMs = 60000};
        // This assigns the whole list, so it has to come before the push_back, which it would
        // otherwise undo.
        options.env = {settings.env()};
        if (c.namedTemporary) options.env.push_back("TAMBLOR_NAMED_TEMPORARY=1");
        auto run = startTamblor({"-p", sim.port(), "dump_mem", "0x3ffe0000L0x10000:dump.bin"}, options);
        // Soon after the first word: the fewer requests before the signal, the
        // less a busy machine can make one of them time out.
        if (!run->waitForOutput("Reading memory at")) FAIL() << c.sig << "\n" << run->finish().out;
        if (c.namedTemporary) {
            // Proves that the temporary file with a name was in use when the signal came. Without
            // this, the empty folder at the end could also mean that no such file had been made.
            EXPECT_EQ(workFiles(), std::vector<std::string>{"dump.bin.tmp0"});
        }
        run->sendSignal(c.sig);
        RunResult r = run->finish();
        // The run has to end by the signal itself and not by an ordinary exit after cleaning up,
        // so that a calling shell can tell that it was interrupted.
        EXPECT_EQ(r.signal, c.sig);
        EXPECT_EQ(workFiles(), std::vector<std::string>{}) << c.sig << (c.namedTemporary ? " named" : "");
    }
}

// A failed action leaves every file it would have written as it was, whether
// it fails on its inputs, on another of its outputs or on the chip.
TEST_F(InputSim, FailedActionsLeaveExistingOutputsAlone) {
    std::string flash = flashWith(0x200000, pattern(0x3000, 3));
    writeFile(flashPath, flash);
    writeFile(work.file("code.bin"), pattern(64, 1));
    // The length of 4 keeps the two zero bytes at the end of the literal. With the 20 bytes behind
    // them, the file is 24 bytes long.
    writeFile(work.file("bad.bin"), std::string("\xE9\x02\x00\x00", 4) + pattern(20, 2));  // segments past its end
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // there before, each with its own bytes
        bool chip = false;                 // run against the simulator, which falls silent
    };
    // For the overlap, code.bin has 64 bytes: placed at 0x1000 it reaches to 0x103F, and the
    // second copy starts inside it at 0x1020.
    std::vector<Case> cases = {
        {"make_image, an input missing",
         {"make_image", "-o", "out.bin", "0x40100000:code.bin", "missing.bin"},
         {"out.bin"}},
        {"make_image, a bad image", {"make_image", "-o", "out.bin", "bad.bin"}, {"out.bin"}},
        {"merge_bin, an input missing",
         {"merge_bin", "-o", "out.bin", "0x1000:code.bin", "0x2000:missing.bin"},
         {"out.bin"}},
        {"merge_bin, inputs overlap",
         {"merge_bin", "-o", "out.bin", "0x1000:code.bin", "0x1020:code.bin"},
         {"out.bin"}},
        {"read_flash, the chip falls silent", {"read_flash", "0x200000L0x3000:out.bin"}, {"out.bin"}, true},
        {"dump_mem, the file is there", {"dump_mem", "0x3ffe8000L0x10:out.bin"}, {"out.bin"}, true},
    };
    // elf2image's raw file cannot be made (a folder has its name): its image stays as it was too.
    // The fixture has no .irom0.text, so the raw file is named for a missing start symbol.
    if (test::fixtureMissing("ram_app.elf") == nullptr && !underWine()) {
        fs::create_directory(work.file("elf@BFDFFFFF.bin"));
        cases.push_back({"elf2image, the raw file cannot be made",
                         {"elf2image", "-o", "elf", "-i", test::fixturePath("ram_app.elf")},
                         {"elf@0.bin"}});
    }
    // Raised before each use, so the contents start at seed 11: each output gets bytes of its own,
    // apart from the inputs made above with seeds 1 to 3.
    unsigned seed = 10;
    for (const Case& c : cases) {
        std::vector<std::string> before;
        for (const std::string& name : c.outputs) {
            before.push_back(pattern(100, ++seed));
            writeFile(work.file(name), before.back());
        }
        RunResult r;
        if (c.chip) {
            // A new simulator for each case, since one that has fallen silent would be of no use
            // to the next.
            Simulator sim({"--chip", "32", "--flash", flashPath, "--stub-running", "--stall-after", "30"});
            r = tamblor(sim, c.args);
        } else {
            r = runTamblor(c.args, {.cwd = work.path()});
        }
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.out;
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(readFile(work.file(c.outputs[i])), before[i]) << c.what << ": " << c.outputs[i];
        // Looks through the whole folder, not just the expected outputs, because a temporary file
        // left by an earlier case would also stay visible here.
        for (const std::string& name : workFiles())
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.what << ": " << name << " left behind";
    }
}

}  // namespace
}  // namespace tamblor::e2e
