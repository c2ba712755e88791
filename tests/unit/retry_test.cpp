// Requests asked again: which failures are repeated, the drain and resync
// between tries, the reason left when all tries failed, and the blocks of a
// window sent again after a loss.
#include <gtest/gtest.h>

#include "fake_port.h"
#include "link/request_window.h"
#include "link/retry.h"
#include "link/wire.h"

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
    Reply readReg() {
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
        Reply reply = readReg();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->value(), 0x1234u) << c.what;
        EXPECT_EQ(readRegs, c.requests) << c.what;
        EXPECT_EQ(syncs, c.syncs) << c.what;
    }
}

TEST_F(RetryFixture, FailuresKeepTheirRealReason) {
    answers = {failing(0xC4)};  // a failed SPI operation is the chip's answer: asked once
    EXPECT_EQ(readReg().error, 0xC4);
    EXPECT_EQ(readRegs, 1u);

    readRegs = 0;
    answers = {};  // never answered
    EXPECT_EQ(readReg().error, ErrReadTimeout);
    EXPECT_EQ(readRegs, kCommandTries);

    readRegs = 0;
    Bytes cut = good();
    cut.erase(cut.begin() + 5, cut.end() - 1);
    answers = {cut, cut, cut, cut};
    EXPECT_EQ(readReg().error, ErrInvalidMessage) << "never 0, whose text is \"Okay\"";
}

TEST_F(RetryFixture, NothingAnsweringEndsTheTriesAtTheResync) {
    syncAnswered = false;
    EXPECT_EQ(readReg().error, ErrReadTimeout);
    EXPECT_EQ(readRegs, kTriesBeforeResync);
    EXPECT_EQ(syncs, 1u);
}

// Data blocks in flight to a stub, each answered with the echo of its header as the stub does;
// `answer` scripts the answer to the n-th block written (empty: lost).
struct WindowFixture : testing::Test {
    FakePort port;
    TargetLink link;
    std::vector<std::uint32_t> written;  // the sequence of each block request, in order
    std::function<Bytes(std::uint32_t sequence, std::size_t nth)> answer;
    void SetUp() override {
        port.attachTo(link);
        link.stubRunning = true;
        link.statusLength = kShortStatusLength;
        port.responder = [this](FakePort& p, const Bytes& frame) {
            if (frame[1] == SYNC) return p.queue(slipFrame(replyPacket(SYNC, 0, {0, 0})));
            const std::uint32_t sequence = getU32(frame.data() + kPacketHeaderSize + 4);
            written.push_back(sequence);
            if (Bytes a = answer(sequence, written.size() - 1); !a.empty()) p.queue(a);
        };
    }
    static constexpr std::uint32_t kSize = 4;
    static Bytes answered(std::uint32_t sequence, Bytes status = {0, 0}) {
        return slipFrame(replyPacket(FLASH_DEFL_DATA, kSize ^ sequence, status));
    }
    void send(RequestWindow& window, std::uint32_t sequence) {
        Bytes block(kBlockHeaderSize + kSize, 0x5A);
        putU32(block.data(), kSize);
        putU32(block.data() + 4, sequence);
        putU32(block.data() + 8, 0);
        putU32(block.data() + 12, 0);
        std::vector<std::uint8_t> request;
        ASSERT_TRUE(sendRequest(link, FLASH_DEFL_DATA, block, 0xEF, request));
        addPending(window, std::move(request), sequence);
    }
    // Answers the window's blocks until it is empty or one fails for good.
    Reply answerAll(RequestWindow& window, std::vector<std::size_t>& tags) {
        Reply reply;
        while (!window.pending.empty()) {
            reply = answerOldest(link, window, kCommandTimeoutMs, [&](std::size_t tag) { tags.push_back(tag); });
            if (!reply) break;
        }
        return reply;
    }
};

TEST_F(WindowFixture, ALostAnswerHasThatBlockAndTheOnesBehindItSentAgainInOrder) {
    answer = [](std::uint32_t sequence, std::size_t nth) { return nth == 1 ? Bytes{} : answered(sequence); };
    RequestWindow window;
    for (std::uint32_t sequence : {0u, 1u, 2u}) send(window, sequence);
    std::vector<std::size_t> tags;
    EXPECT_TRUE(answerAll(window, tags));
    EXPECT_EQ(tags, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 1, 2, 1, 2}));
    EXPECT_EQ(window.bytes, 0u);
}

TEST_F(WindowFixture, AFailureTheChipReportsEndsItWithItsReasonAndNothingIsSentAgain) {
    answer = [](std::uint32_t sequence, std::size_t) {
        return sequence == 1 ? answered(sequence, {kStatusFailure, 0xC4}) : answered(sequence);
    };
    RequestWindow window;
    for (std::uint32_t sequence : {0u, 1u, 2u}) send(window, sequence);
    std::vector<std::size_t> tags;
    Reply reply = answerAll(window, tags);
    EXPECT_EQ(reply.error, 0xC4);
    EXPECT_EQ(tags, (std::vector<std::size_t>{0}));
    ASSERT_FALSE(window.pending.empty());
    EXPECT_EQ(window.pending.front().tag, 1u);
    EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace tamblor
