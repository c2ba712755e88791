#include <gtest/gtest.h>

#include "fake_chip.h"
#include "image_fixtures.h"
#include "link/command.h"
#include "link/wire.h"
#include "target/target_actions.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakeChip;
using test::FakePort;

struct ActionFixture : test::LinkedChip {
    CommandOptions options;
    void SetUp() override {
        LinkedChip::SetUp();
        link.statusLength = 4;
    }
    template <typename Run>
    std::string output(Run run, std::vector<std::string> words) {
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(run(link, options, ActionArgs(args.data(), args.size())));
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ActionFixture, ReadMemSkipsMalformedAddresses) {
    chip.registers[0x3FF00050] = 0xA1000000;
    chip.registers[0] = 0;
    EXPECT_EQ(output(runReadMem, {"0x3ff00050", "12abc", "0", "", "0x"}),
              "0x3ff00050 => 0xa1000000\n0 => 0\n0 => 0\n");
}

TEST_F(ActionFixture, WriteMemWithAndWithoutMask) {
    chip.registers[0x60000240] = 0xFFFFFFFF;
    std::string out = output(runWriteMem, {"0x60000240:5:0xff", "0x60000240", "0x60000240:7:1:", "010:0x10"});
    EXPECT_EQ(out, "0x60000240 <= 0x5, mask 0xff\n0x8 <= 0x10, mask 0xffffffff\n");
    EXPECT_EQ(chip.registers[0x60000240], 0xFFFFFF05u);
    EXPECT_EQ(chip.registers[8], 0x10u);
    out = output(runWriteMem, {"0x60000240:", "0x60000240:5:"});  // empty numbers read as 0
    EXPECT_EQ(out, "0x60000240 <= 0, mask 0xffffffff\n0x60000240 <= 0x5, mask 0\n");
    const Bytes& last = chip.requests.back();
    EXPECT_EQ(last[1], WRITE_REG);
    EXPECT_EQ(getU32(last.data() + 8 + 12), 0u);  // delay
}

TEST_F(ActionFixture, FailedRegisterReadEndsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    chip.rate = 1;  // no answers
    std::vector<std::string> words{"0x3ff00050"};
    EXPECT_EXIT(test::endLikeMain([&] { output(runReadMem, words); }), testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace tamblor
