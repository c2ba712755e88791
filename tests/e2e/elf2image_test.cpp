// elf2image with the real Xtensa toolchain: a small ESP8266 program compiled
// here becomes an image and a raw flash file, checked byte for byte against
// what objcopy extracts; plus the failures a user meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "harness.h"

namespace tamblor::e2e {
namespace {

// Builds a small C program with the real cross compiler, runs the elf2image action on it and
// compares the results with bytes gathered independently through objcopy. The Elf2Image fixture
// supplies the compile, extract and expected-image steps; its tests keep inputs and outputs in one
// folder and hand the program a second one as TMPDIR, so that leftovers show. FakeToolchain puts
// recording shell scripts in place of the tools, which makes argument vectors and a failing copy
// observable. Elf2ImageStart covers failures that come before a tool has run and so needs no
// toolchain.
constexpr const char* kCompiler = "xtensa-lx106-elf-gcc";
constexpr const char* kObjcopy = "xtensa-lx106-elf-objcopy";
constexpr const char* kNoToolchain =
    "the Xtensa toolchain is not installed (apt-get install gcc-xtensa-lx106 binutils-xtensa-lx106)";

// Code in IRAM, data and read-only data in DRAM, a function in flash; text
// and read-only data lengths that are no multiple of 4.
constexpr const char* kProgram = R"(
const char message[] = "hello rodata";
int counter = 42;
__attribute__((section(".irom0.text"))) int flash_fn(int x) { return x * 3 + counter; }
void call_entry(void) { counter = flash_fn(counter) + message[1]; }
)";

constexpr const char* kUndefinedProgram = R"(
extern void missing_fn(void);
void call_entry(void) { missing_fn(); }
)";

constexpr const char* kLinkScript = R"(
ENTRY(call_entry)
SECTIONS {
  .text 0x40100000 : { _text_start = .; *(.literal .text .literal.* .text.*) }
  .data 0x3FFE8000 : { _data_start = .; *(.data .data.*) }
  .rodata 0x3FFE8800 : { _rodata_start = .; *(.rodata .rodata.*) }
  .irom0.text 0x40210000 : { _irom0_text_start = .; *(.irom0.literal .irom0.text) }
}
)";

struct Section {
    const char* name;
    std::uint32_t address;
};
// The order counts: expectedImage writes the segments in this order, and the image_info lines
// number them the same way.
constexpr Section kImageSections[] = {{".text", 0x40100000}, {".data", 0x3FFE8000}, {".rodata", 0x3FFE8800}};

const std::string kMissingToolchain = ", do you have Xtensa toolchain in PATH?\n";

// An exception while starting the program counts as "cannot run", so a machine without the
// toolchain skips these tests instead of failing them.
bool canRun(const std::string& program) {
    try {
        return runProgram({program, "--version"}).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Reads from the highest byte down: 04 00 10 40 gives 0x40100004. The cast to uint8_t keeps bytes
// from 0x80 up from being sign-extended into the result, and at() throws if fewer than four bytes
// are left.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// The inverse of le32, lowest byte first: 0x40100000 becomes 00 00 10 40.
std::string le32Bytes(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// The values go through C varargs, so each must match its conversion in the pattern, and a
// std::string cannot be passed. Text beyond 255 characters is cut off.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

class Elf2Image : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on both
        // tools and on link.ld being there.
        if (!canRun(kCompiler) || !canRun(kObjcopy)) GTEST_SKIP() << kNoToolchain;
        if (underWine())
            GTEST_SKIP() << "wine starts the Linux toolchain but hands back neither its output nor its exit code";
        writeFile(dir.file("link.ld"), kLinkScript);
    }

    // Compiles C source into an ELF file in the test folder.
    std::string compile(const std::string& name, const char* source, std::vector<std::string> flags = {}) {
        writeFile(dir.file(name + ".c"), source);
        // Without the standard start files, call_entry from the link script is the entry point.
        // -mlongcalls is needed because call_entry in IRAM calls flash_fn in flash: 0x40210000 -
        // 0x40100000 is 0x110000 bytes, beyond the 512 KiB a direct Xtensa call reaches.
        std::vector<std::string> argv = {kCompiler,           "-Os", "-nostdlib",    "-mlongcalls",        "-T",
                                         dir.file("link.ld"), "-o",  dir.file(name), dir.file(name + ".c")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        RunResult r = runProgram(argv);
        // Does not end the test: the path is returned even when the compiler failed, and later
        // checks then fail as well.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.file(name);
    }

    std::string objcopy(const std::string& elf, const char* section) {
        // Each call reuses this file, so its content is read back before the next section is
        // extracted.
        std::string out = dir.file("objcopy.bin");
        RunResult r = runProgram({kObjcopy, "--only-section", section, "-O", "binary", elf, out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out);
    }

    // The 8-byte-header ESP8266 image of the three sections, built from
    // objcopy's bytes.
    std::string expectedImage(const std::string& elf, std::uint8_t mode, std::uint8_t sizeFrequency) {
        std::string image = {'\xE9', 3, static_cast<char>(mode), static_cast<char>(sizeFrequency)};
        // Offset 24 of an ELF32 header. The field is little-endian in the ELF file as in the
        // image, so its four bytes are copied unchanged.
        image += readFile(elf).substr(24, 4);  // e_entry
        // The checksum starts at 0xEF and takes in the segment data only, neither the image header
        // nor the segment headers. The zero padding passes through the XOR without effect.
        std::uint8_t checksum = 0xEF;
        for (const Section& section : kImageSections) {
            std::string data = objcopy(elf, section.name);
            // Rounds up to a multiple of 4: the 13 bytes of message with its NUL become 16. The
            // length field written next holds the padded size.
            data.resize((data.size() + 3) & ~std::size_t{3}, '\0');
            image += le32Bytes(section.address) + le32Bytes(static_cast<std::uint32_t>(data.size())) + data;
            for (char c : data) checksum ^= static_cast<std::uint8_t>(c);
        }
        // Pads to one byte short of a multiple of 16, so that the checksum is the last byte of the
        // last block: 50 bytes grow to 63, and the checksum makes 64. At 63 nothing is added.
        image.resize(image.size() + 15 - image.size() % 16, '\0');
        return image + static_cast<char>(checksum);
    }

    // With dir as working folder, a test can name its input relative to it, and a stray file from
    // a relative path would land there.
    RunOptions inTemp() const { return {.env = {"TMPDIR=" + temp.path()}, .cwd = dir.path()}; }
    bool tempEmpty() const { return std::filesystem::is_empty(temp.path()); }

    TempDir dir;
    TempDir temp;  // the conversion's temporary folder, which it must leave empty
};

TEST_F(Elf2Image, ImageOfTheThreeSectionsAndRawFlashFile) {
    std::string elf = compile("prog.elf", kProgram);
    RunResult r = runTamblor({"elf2image", "-o", dir.file("out"), "-fm", "dio", "-fs", "4MB", "-ff", "80M", "-i", elf},
                             inTemp());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(tempEmpty());

    std::string image = readFile(dir.file("out@0.bin"));
    EXPECT_EQ(image, expectedImage(elf, 0x02, 0x4F));  // DIO; 4 MB as the ESP8266 codes it, 80 MHz
    std::string irom = readFile(dir.file("out@10000.bin"));
    EXPECT_FALSE(irom.empty());
    // The raw file is the bare section: no header, padding or checksum is expected around it.
    EXPECT_EQ(irom, objcopy(elf, ".irom0.text"));

    RunResult info = runTamblor({"image_info", dir.file("out@0.bin")});
    // The smallest image with three non-empty segments: 8 header bytes plus three times 8 + 4 make
    // 44, padded with the checksum to 48.
    ASSERT_GE(image.size(), 48u);
    // Segment headers are 8 bytes, address then length. The first starts at 8, so its length is at
    // 12; the second starts at 16 + length0, so its length is at 20 + length0; the third follows
    // by the same step.
    std::uint32_t length0 = le32(image, 12), length1 = le32(image, 20 + length0);
    std::uint32_t length2 = le32(image, 28 + length0 + length1);
    EXPECT_EQ(info.out, "File " + dir.file("out@0.bin") +
                            ":\n"
                            "Chip ESP8266 encoded in image.\n"
                            "Flash mode: DIO, Flash frequency: 80 MHz, Flash size: 4 MByte,\n" +
                            format("Entry point: 0x%08X, 3 segments:\n", le32(readFile(elf), 24)) +
                            format("\tSegment #0:%7u bytes (0x%05X) to target 0x40100000 [IRAM]\n", length0, length0) +
                            format("\tSegment #1:%7u bytes (0x%05X) to target 0x3FFE8000 [DRAM]\n", length1, length1) +
                            format("\tSegment #2:%7u bytes (0x%05X) to target 0x3FFE8800 [DRAM]\n", length2, length2) +
                            format("Checksum: %02x (valid)\n", static_cast<std::uint8_t>(image.back())));
    EXPECT_EQ(info.exitCode, 0);
}

TEST_F(Elf2Image, HeaderBytesFollowTheFlashOptions) {
    std::string elf = compile("prog.elf", kProgram);
    // The high half of sizeFrequency is the size code, the low half the frequency code: 8MB with
    // 20M gives 0x82. The cases also cover values joined to their option (-fs2MB) and a repeated
    // option, where the later one counts.
    struct Case {
        std::vector<std::string> options;
        std::uint8_t mode, sizeFrequency;
    } cases[] = {
        {{}, 0x00, 0x00},  // qio, no size (0, as the SDK's tools leave it), 40M
        {{"-c", "ESP8266", "-ff", "80M"}, 0x00, 0x0F},
        {{"-fs", "1MB"}, 0x00, 0x20},  // 1MB asked for: the ESP8266's code 2
        {{"-fm", "dout", "-fs", "8MB", "-ff", "20M"}, 0x03, 0x82},
        {{"-fmqout", "-fs2MB", "-ff26M"}, 0x01, 0x31},
        {{"-fm", "dio", "-fs", "4MB", "-fm", "keep", "-fs", "keep", "-ff", "keep"}, 0x00, 0x00},  // as none given
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"elf2image", "-o", dir.file("out"), "-i", elf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = runTamblor(args, inTemp());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::string image = readFile(dir.file("out@0.bin"));
        ASSERT_GE(image.size(), 24u);
        EXPECT_EQ(static_cast<std::uint8_t>(image[2]), c.mode) << args.back();
        EXPECT_EQ(static_cast<std::uint8_t>(image[3]), c.sizeFrequency) << args.back();
    }
}

TEST_F(Elf2Image, WithoutOutputTheNamesFollowTheInputWhateverItHolds) {
    std::string elf = compile("prog.elf", kProgram);
    RunResult reference = runTamblor({"elf2image", "-o", dir.file("ref"), "-i", elf}, inTemp());
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    std::filesystem::create_directory(dir.file("with space"));
    // The second name holds quotes, a variable, a semicolon and backticks. If it went through a
    // shell, touch would create "injected" in the working folder, which the check after the loop
    // looks for.
    const std::string inputs[] = {
        "prog.elf",
        "with space/-it's \"my\" $HOME;touch injected;`touch injected` app.elf",
    };
    for (const std::string& input : inputs) {
        if (input != "prog.elf") std::filesystem::copy_file(elf, dir.file(input));
        RunResult r = runTamblor({"elf2image", "-i", input}, inTemp());
        EXPECT_EQ(r.out, "") << input;
        EXPECT_EQ(r.exitCode, 0) << input;
        EXPECT_EQ(readFile(dir.file(input + "-@0.bin")), readFile(dir.file("ref@0.bin"))) << input;
        EXPECT_EQ(readFile(dir.file(input + "-@10000.bin")), readFile(dir.file("ref@10000.bin"))) << input;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("injected")));
    EXPECT_TRUE(tempEmpty());
}

TEST_F(Elf2Image, UndefinedSymbolsAreWarnedAbout) {
    // Kept in the symbol table by --emit-relocs; the link lets it through.
    std::string elf = compile("undef.elf", kUndefinedProgram, {"-Wl,--warn-unresolved-symbols", "-Wl,--emit-relocs"});
    RunResult r = runTamblor({"elf2image", "-o", dir.file("out"), "-i", elf}, inTemp());
    // The warning is the whole output and no failure: the exit code stays 0 and the image is
    // written.
    EXPECT_EQ(r.out, "Warning: ELF binary has undefined symbol missing_fn\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out@0.bin")));
}

TEST_F(Elf2Image, FailingStepsEndWithOneLineAndLeaveNoTemporaryFile) {
    std::string elf = compile("prog.elf", kProgram);
    std::filesystem::create_directory(dir.file("out@10000.bin"));  // the raw file cannot be created
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"elf2image", "-i", dir.file("absent.elf")}, "Error running xtensa-lx106-elf-readelf: exit code 1\n"},
        {{"elf2image", "-o", dir.file("out"), "-i", elf},
         dir.file("out@10000.bin") + " is a folder, not a regular file\n"},
        {{"elf2image", "-o", dir.file("no/such/folder/out"), "-i", elf},
         "Cannot create file " + dir.file("no/such/folder/out@0.bin") + "\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTamblor(c.args, inTemp());
        EXPECT_EQ(r.out, c.out);
        // The program's own code is 2 for each of these failures; readelf's 1 shows up in the
        // message.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(tempEmpty());
    }
}

// Before any tool has run. Under wine the Windows PATH holds no toolchain.
TEST(Elf2ImageStart, MissingToolchainAndMissingInput) {
    TempDir empty;
    // XTENSA_CORE is compared with case: lx106 selects the xt- name, LX106 leaves the default one.
    struct Case {
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {{}, "Error calling xtensa-lx106-elf-readelf" + kMissingToolchain},
        {{"XTENSA_CORE=lx106"}, "Error calling xt-readelf" + kMissingToolchain},
        {{"XTENSA_CORE=LX106"}, "Error calling xtensa-lx106-elf-readelf" + kMissingToolchain},
    };
    for (Case& c : cases) {
        // An empty folder as the whole PATH hides an installed toolchain. app.elf need not exist,
        // since starting readelf fails first.
        if (!underWine()) c.env.push_back("PATH=" + empty.path());
        RunResult r = runTamblor({"elf2image", "-i", "app.elf"}, {.env = c.env});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, 2);
    }
    RunResult noInput = runTamblor({"elf2image", "-o", "out"});
    EXPECT_EQ(noInput.out, "Missing input ELF file (-i)\n");
    EXPECT_EQ(noInput.exitCode, 2);
}

// Stand-ins for the toolchain (shell scripts): they show what the program
// hands the tools and let a step fail where the real tools would not.
class FakeToolchain : public testing::Test {
protected:
    // A tool that writes each argument on a line of <name>.args, then runs `body`.
    void tool(const std::string& name, const std::string& body) {
        std::string path = bin.file(name);
        // The redirection truncates, so <name>.args holds the latest call only. The path stands in
        // single quotes and must not contain one itself.
        writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + path + ".args'\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::string args(const std::string& name) { return readFile(bin.file(name + ".args")); }

    TempDir bin;
    TempDir temp;
    // Starts with a dash, which is why "--" is expected before it, and holds characters special to
    // sh or to Windows command lines. The scripts never open it, so no such file is created.
    const std::string elf = "-my \"app\" $x;y `z` %PATH% \\.elf";
};

TEST_F(FakeToolchain, ArgumentVectorsAndTheTemporaryFileOfAFailedCopy) {
    if (underWine()) GTEST_SKIP() << "wine hands back neither the output nor the exit code of a Linux program";
    tool("xtensa-lx106-elf-readelf", "echo '  Entry point address:               0x40100004'");
    // The sixth argument is the output path, after --only-section, .text, -Obinary, -- and the ELF
    // name. The script leaves a partly written file there and then fails.
    tool("xtensa-lx106-elf-objcopy", "printf x > \"$6\"; exit 4");
    RunResult r = runTamblor({"elf2image", "-i", elf}, {.env = {"PATH=" + bin.path(), "TMPDIR=" + temp.path()}});
    EXPECT_EQ(r.out, "Error running xtensa-lx106-elf-objcopy: exit code 4\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(args("xtensa-lx106-elf-readelf"), "-h\n--\n" + elf + "\n");

    std::string copier = args("xtensa-lx106-elf-objcopy");
    // .text is the first section copied. Finding it in the latest recorded call shows that no
    // other copy was started after the failure.
    const std::string front = "--only-section\n.text\n-Obinary\n--\n" + elf + "\n";
    ASSERT_EQ(copier.compare(0, front.size(), front), 0) << copier;
    // What remains after the fixed front is the output path and the newline that printf added,
    // which is dropped.
    std::filesystem::path temporary = copier.substr(front.size(), copier.size() - front.size() - 1);
    EXPECT_EQ(temporary.parent_path(), std::filesystem::path(temp.path()));
    EXPECT_EQ(temporary.filename().string().rfind("sec", 0), 0u) << temporary;
    EXPECT_FALSE(std::filesystem::exists(temporary));  // written by the tool, removed after its failure
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// The Windows build quotes the command line for CreateProcessW; wine starts
// the Linux stand-in from it, which must see the same argument vector.
TEST_F(FakeToolchain, WindowsCommandLineReachesTheToolAsOneArgumentEach) {
    if (!underWine())
        GTEST_SKIP() << "for the Windows build; ArgumentVectorsAndTheTemporaryFileOfAFailedCopy covers POSIX";
    tool("readelf-stand-in", "echo '  Entry point address:               0x40100004'");
    std::filesystem::create_symlink(bin.file("readelf-stand-in"), bin.file("xtensa-lx106-elf-readelf.exe"));
    // Wine shows the root folder as drive Z: by default, and WINEPATH adds folders to the Windows
    // search path.
    std::string windowsBin = "Z:" + bin.path();
    std::replace(windowsBin.begin(), windowsBin.end(), '/', '\\');
    // The result is ignored because wine does not pass on the script's output; the recorded
    // arguments are the evidence.
    runTamblor({"elf2image", "-i", elf}, {.env = {"WINEPATH=" + windowsBin}});
    EXPECT_EQ(args("readelf-stand-in"), "-h\n--\n" + elf + "\n");
}

}  // namespace
}  // namespace tamblor::e2e
