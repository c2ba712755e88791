// Requests asked again: which failures are repeated, the drain and resync
// between tries, and the reason left when all tries failed.
#include <gtest/gtest.h>

#include "fake_port.h"
#include "link/retry.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakePort;
using test::replyPacket;
using test::slipFrame;

// Answers READ_REG as scripted, one answer per request; SYNC as a stub does.
struct RetryFixture : testing::Test {
    FakePort port;
    TargetLink link;
    std::vector<Bytes> answers;  // the whole reply frame per READ_REG; empty: none
    std::size_t readRegs = 0, syncs = 0;
    bool syncAnswered = true;
    void SetUp() override {
        port.attachTo(link);
        link.statusLength = kShortStatusLength;
        port.responder = [this](FakePort& p, const Bytes& frame) {
            if (frame.size() < kPacketHeaderSize) return;
            if (frame[1] == SYNC) {
                ++syncs;
                if (syncAnswered) p.queue(slipFrame(replyPacket(SYNC, 0, {0, 0})));
                return;
            }
            std::size_t n = readRegs++;
            if (n < answers.size() && !answers[n].empty()) p.queue(answers[n]);
        };
    }
    std::optional<Response> readReg() {
        return commandRetried(link, READ_REG, Bytes{0x00, 0x10, 0x00, 0x40}, 0, kCommandTimeoutMs, true);
    }
    static Bytes good() { return slipFrame(replyPacket(READ_REG, 0x1234, {0, 0})); }
    static Bytes failing(std::uint8_t code) { return slipFrame(replyPacket(READ_REG, 0, {1, code})); }
};

TEST_F(RetryFixture, LostOrDamagedAnswersAreAskedAgain) {
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
        std::size_t requests, syncs;
    };
    Bytes cut = good();
    cut.erase(cut.begin() + 5, cut.end() - 1);  // a frame that ends before its header does
    const Case cases[] = {
        {"answer lost once", {{}, good()}, 2, 0},
        {"answer cut short", {cut, good()}, 2, 0},
        {"damaged request: bad checksum", {failing(0xC1), good()}, 2, 0},
        {"lost three times, resynchronised", {{}, {}, {}, good()}, 4, 2},
    };
    for (const Case& c : cases) {
        answers = c.answers;
        readRegs = syncs = 0;
        std::optional<Response> reply = readReg();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->value(), 0x1234u) << c.what;
        EXPECT_EQ(readRegs, c.requests) << c.what;
        EXPECT_EQ(syncs, c.syncs) << c.what;
    }
}

TEST_F(RetryFixture, FailuresKeepTheirRealReason) {
    answers = {failing(0xC4)};  // a failed SPI operation is the chip's answer: asked once
    EXPECT_FALSE(readReg());
    EXPECT_EQ(readRegs, 1u);
    EXPECT_EQ(link.lastError, 0xC4);

    readRegs = 0;
    answers = {};  // never answered
    EXPECT_FALSE(readReg());
    EXPECT_EQ(readRegs, kCommandTries);
    EXPECT_EQ(link.lastError, ErrReadTimeout);

    readRegs = 0;
    Bytes cut = good();
    cut.erase(cut.begin() + 5, cut.end() - 1);
    answers = {cut, cut, cut, cut};
    EXPECT_FALSE(readReg());
    EXPECT_EQ(link.lastError, ErrInvalidMessage) << "never 0, whose text is \"Okay\"";
}

TEST_F(RetryFixture, NothingAnsweringEndsTheTriesAtTheResync) {
    syncAnswered = false;
    EXPECT_FALSE(readReg());
    EXPECT_EQ(readRegs, kTriesBeforeResync);
    EXPECT_EQ(syncs, 1u);
    EXPECT_EQ(link.lastError, ErrReadTimeout);
}

}  // namespace
}  // namespace tamblor
