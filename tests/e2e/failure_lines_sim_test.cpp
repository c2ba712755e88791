// What a failed run leaves as its last line: what failed, in the user's words,
// and where there is one, what to do about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

const std::string kSilent =
    "No answer from the chip after # bytes; check the cable and power, or try a lower rate with -b";

// The last line printed, with the byte count of the silent chip's line made "#".
std::string lastLine(const std::string& out) {
    std::string text = out.ends_with('\n') ? out.substr(0, out.size() - 1) : out;
    std::string line = text.substr(text.rfind('\n') + 1);
    return std::regex_replace(line, std::regex("^(No answer from the chip after )[0-9]+"), "$1#");
}

TEST_F(FlashSim, EveryFailureEndsWithWhatFailed) {
    writeFile(work.file("small.bin"), pattern(8000, 3));
    struct Case {
        std::vector<std::string> sim, args;
        std::string last;
        bool stub = true;
        const char* language = "";  // LANG, when not English
    };
    const Case cases[] = {
        // The chip falls silent while connecting, and while reading flash (and in the middle of a write,
        // ChipFallingSilentMidWriteAbandonsTheFileAndTheNextOneFollows).
        {{"--stall-after", "3"}, {"write_flash", "0x10000:small.bin"}, kSilent},
        {{"--stub-running", "--stall-after", "30"}, {"read_flash", "0x200000L0x3000:part.bin"}, kSilent},
        // A range past the end of the 4 MiB flash, in one wording for every action.
        {{}, {"write_flash", "0x3FF000:small.bin"}, "8000 bytes at 0x3ff000 pass the end of the flash (4194304 bytes)"},
        {{},
         {"write_flash", "0xFFFFFFFF:small.bin"},
         "8000 bytes at 0xffffffff pass the end of the flash (4194304 bytes)"},
        {{}, {"read_flash", "0x3FFFFFL16:part.bin"}, "16 bytes at 0x3fffff pass the end of the flash (4194304 bytes)"},
        {{},
         {"verify_flash", "0xFFFFFFFF:small.bin"},
         "8000 bytes at 0xffffffff pass the end of the flash (4194304 bytes)"},
        {{},
         {"verify_flash", "0x3FF000:small.bin"},
         "8000 bytes at 0x3ff000 pass the end of the flash (4194304 bytes)"},
        {{},
         {"erase_region", "0x3FF000", "0x2000"},
         "8192 bytes at 0x3ff000 pass the end of the flash (4194304 bytes)"},
        {{},
         {"erase_region", "0x3FF000", "0x2000"},
         "8192 Bytes bei 0x3ff000 reichen \xC3\xBC"
         "ber das Ende des Flash (4194304 Bytes)",
         true,
         "de_DE.UTF-8"},
        // -fs gives the size before anything is sent; one it does not know is refused before the port opens.
        {{},
         {"-fs", "2MB", "write_flash", "0x1FF000:small.bin"},
         "8000 bytes at 0x1ff000 pass the end of the flash (2097152 bytes)"},
        {{},
         {"-fs", "3MB", "write_flash", "0x1FF000:small.bin"},
         "Unknown value \xE2\x80\x9C"
         "3MB\xE2\x80\x9D for -fs; known values: 1MB, 2MB, 4MB, 8MB, keep."},
        // Without a stub the flash part's identification gives the size.
        {{},
         {"verify_flash", "0x3FF000:small.bin"},
         "8000 bytes at 0x3ff000 pass the end of the flash (4194304 bytes)",
         false},
        // A refusal: its meaning, then its code.
        {{"--chip", "8266"},
         {"load_ram", "0x50000000:small.bin"},
         "Failed to enter RAM download mode: Failed to act on received message (06)"},
        // An address with characters behind it is no file name.
        {{},
         {"write_flash", "0x10000 :small.bin"},
         "Bad address 0x10000 : the address has characters behind the number; give 32-bit numbers: 0x... "
         "hexadecimal, 0... octal, else decimal"},
    };
    for (const Case& c : cases) {
        if (*c.language != '\0' && underWine()) continue;  // Windows takes the user's interface language
        std::vector<std::string> options = c.sim;
        if (std::find(options.begin(), options.end(), "--chip") == options.end())
            options.insert(options.begin(), {"--chip", "32"});
        Simulator sim(options);
        RunOptions run;
        if (!c.stub) run.env.push_back(stubDirEnv(noStubs.path()));
        if (*c.language != '\0') run.env.push_back(std::string("LANG=") + c.language);
        RunResult r = tamblor(sim, c.args, run);
        EXPECT_EQ(lastLine(r.out), c.last) << c.args.back() << "\n" << r.out;
        EXPECT_EQ(r.exitCode, 2) << c.args.back();
        EXPECT_FALSE(r.timedOut) << c.args.back();
    }
}

}  // namespace
}  // namespace tamblor::e2e
