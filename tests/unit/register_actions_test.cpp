/*
 * Runs the register read and write actions against a scripted chip and compares the printed lines,
 * the chip's registers and the recorded requests. Arguments are 32-bit numbers in C notation, with
 * an optional mask for writes. The whole list is checked before the first request goes out, so a
 * bad argument leaves the chip untouched. A read that gets no answer ends the process with an exit
 * code.
 */
#include <gtest/gtest.h>

#include "scripted_loader.h"
#include "image_fixtures.h"
#include "link/command.h"
#include "link/wire.h"
#include "chip/chip_actions.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakePort;
using test::ScriptedLoader;

struct ActionFixture : test::LinkedChip {
    CommandOptions options;
    void SetUp() override {
        LinkedChip::SetUp();
        link.statusLength = 4;
    }
    // For actions that should succeed; a failure is recorded, but the printed text is still
    // returned for comparison.
    template <typename Run>
    std::string output(Run run, std::vector<std::string> words) {
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(run(link, options, ActionArgs(args.data(), args.size())));
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ActionFixture, ReadAndWriteMem) {
    chip.registers[0x3FF00050] = 0xA1000000;
    chip.registers[0] = 0;
    // 010 is octal and means address 8. Zero is printed without the 0x prefix.
    EXPECT_EQ(output(runReadMem, {"0x3ff00050", "0", "010"}), "0x3ff00050 => 0xa1000000\n0 => 0\n0x8 => 0\n");
    chip.registers[0x60000240] = 0xFFFFFFFF;
    // A missing mask means all 32 bits. The last argument writes the largest 32-bit number in
    // decimal and octal, which must still be accepted.
    std::string out = output(runWriteMem, {"0x60000240:5:0xff", "010:0x10", "0xFFFFFFFC:4294967295:037777777777"});
    EXPECT_EQ(out,
              "0x60000240 <= 0x5, mask 0xff\n0x8 <= 0x10, mask 0xffffffff\n"
              "0xfffffffc <= 0xffffffff, mask 0xffffffff\n");
    // Only the bits in the mask change: 0xFFFFFFFF keeps its upper 24 bits and takes 05 in the
    // lowest byte.
    EXPECT_EQ(chip.registers[0x60000240], 0xFFFFFF05u);
    EXPECT_EQ(chip.registers[8], 0x10u);
    const Bytes& last = chip.requests.back();
    EXPECT_EQ(last[1], WRITE_REG);
    // The payload behind the 8-byte header is address, value, mask and delay, so the delay is 12
    // bytes in.
    EXPECT_EQ(getU32(last.data() + 8 + 12), 0u);  // delay
}

// One bad argument refuses the whole list, with a line that names it and
// says why; nothing is sent.
TEST_F(ActionFixture, BadMemoryArgumentsAreRefused) {
    // A leading 0 selects octal, so in "09" the 0 is read and the 9 is left over; in "0x" the x is
    // left over in the same way.
    struct Case {
        bool write;
        const char* arg;
        const char* line;
    } cases[] = {
        {false, "0x", "Bad address 0x: the address has characters behind the number"},
        {false, "zz", "Bad address zz: the address is not a number"},
        {false, "", "Bad address : no address"},
        {false, "0x3FF5A004extra", "Bad address 0x3FF5A004extra: the address has characters behind the number"},
        {false, "0x100000000", "Bad address 0x100000000: the address is wider than 32 bits"},
        {false, "-4", "Bad address -4: the address is not a number"},
        {false, "09", "Bad address 09: the address has characters behind the number"},
        {true, "1:2:3:4:5", "Bad addr:value[:mask] 1:2:3:4:5: more than addr:value:mask"},
        {true, "0x3FF5A004", "Bad addr:value[:mask] 0x3FF5A004: no value behind the address"},
        {true, "0x3FF5A004:", "Bad addr:value[:mask] 0x3FF5A004:: no value"},
        {true, "0x3FF5A004:5:", "Bad addr:value[:mask] 0x3FF5A004:5:: no mask"},
        {true, "0x3FF5A004:0x1FFFFFFFF",
         "Bad addr:value[:mask] 0x3FF5A004:0x1FFFFFFFF: the value is wider than 32 bits"},
        {true, "x:1", "Bad addr:value[:mask] x:1: the address is not a number"},
    };
    for (const Case& c : cases) {
        // The good argument comes first, so a request would be recorded if the action started
        // before checking the rest.
        std::vector<std::string> words{c.write ? "0x3ff00050:1" : "0x3ff00050", c.arg};
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        testing::internal::CaptureStdout();
        bool ok = (c.write ? runWriteMem : runReadMem)(link, options, ActionArgs(args.data(), args.size()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.arg;
        EXPECT_EQ(out, std::string(c.line) + "; give 32-bit numbers: 0x... hexadecimal, 0... octal, else decimal\n");
        EXPECT_TRUE(chip.requests.empty()) << c.arg;
    }
}

TEST_F(ActionFixture, FailedRegisterReadEndsWithItsCode) {
    // In this style the child process runs the test again from its start, including SetUp, instead
    // of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    chip.rate = 1;  // no answers
    std::vector<std::string> words{"0x3ff00050"};
    // The exit happens in that child, so the remaining tests still run.
    EXPECT_EXIT(test::endLikeMain([&] { output(runReadMem, words); }), testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace tamblor
