#include "chip/registers.h"

#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kNoEntryFlag = 1;  // MEM_END: stay in the loader

constexpr unsigned kConfirmTries = 4;  // reads of a word until two agree

// A request whose status must report success, asked again while the line
// loses or damages it.
Reply attempt(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value) {
    return commandRetried(link, opcode, payload, value, kCommandTimeoutMs, true);
}

// As attempt(); a request that still fails ends the program with `failure`
// and its reason.
void require(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
             Message<const char*, unsigned> failure) {
    Reply reply = attempt(link, opcode, payload, value);
    if (!reply) failRequest(link, failure, reply.error);
}

std::vector<std::uint8_t> memBlockPayload(const BlockHeader& header, const std::uint8_t* data) {
    std::vector<std::uint8_t> payload(kBlockHeaderSize + header.size);
    std::array<std::uint8_t, kBlockHeaderSize> head = encodeBlockHeader(header);
    std::copy(head.begin(), head.end(), payload.begin());
    std::copy(data, data + header.size, payload.begin() + kBlockHeaderSize);
    return payload;
}

std::array<std::uint8_t, 8> memEndPayload(std::uint32_t entry) {
    std::array<std::uint8_t, 8> payload{};
    putU32(payload.data(), entry == 0 ? kNoEntryFlag : 0);
    putU32(payload.data() + 4, entry);
    return payload;
}

}  // namespace

void failRequest(const TargetLink& link, Message<const char*, unsigned> failure, ErrorCode code) {
    endIfSilent(link);
    fatalMsg(failure, reasonText(code).c_str(), static_cast<unsigned>(code));
}

std::array<std::uint8_t, kBeginParamsSize> encodeBeginParams(const BeginParams& params) {
    std::array<std::uint8_t, kBeginParamsSize> bytes{};
    putU32(bytes.data(), params.size);
    putU32(bytes.data() + 4, params.blockCount);
    putU32(bytes.data() + 8, params.blockSize);
    putU32(bytes.data() + 12, params.address);
    return bytes;
}

std::array<std::uint8_t, kBlockHeaderSize> encodeBlockHeader(const BlockHeader& header) {
    std::array<std::uint8_t, kBlockHeaderSize> bytes{};
    putU32(bytes.data(), header.size);
    putU32(bytes.data() + 4, header.sequence);
    return bytes;  // two reserved words of 0
}

namespace {

// One READ_REG exchange.
Reply readRegOnce(TargetLink& link, std::uint32_t address) {
    std::uint8_t payload[4];
    putU32(payload, address);
    return attempt(link, READ_REG, payload, 0);
}

}  // namespace

std::uint32_t readReg(TargetLink& link, std::uint32_t address) {
    const WordRead read = readRegChecked(link, address);
    switch (read.state) {
    case WordState::Ok: return read.value;
    case WordState::Failed: failRegisterRead(link, read.error);
    case WordState::Unsteady: fatal("The word at %#x read differently every time", static_cast<unsigned>(address));
    }
    return read.value;
}

void failRegisterRead(const TargetLink& link, ErrorCode error) { failRequest(link, msg::ReadFailed, error); }

WordRead readRegChecked(TargetLink& link, std::uint32_t address) {
    WordRead read;
    for (unsigned tries = 0; tries < kConfirmTries; ++tries) {
        Reply reply = readRegOnce(link, address);
        if (!reply) return WordRead{.state = WordState::Failed, .value = 0, .error = reply.error};
        if (tries > 0 && reply->value() == read.value) {
            read.state = WordState::Ok;
            return read;
        }
        read.value = reply->value();
    }
    read.state = WordState::Unsteady;
    return read;
}

void writeReg(TargetLink& link, std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay) {
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, value);
    putU32(payload + 8, mask);
    putU32(payload + 12, delay);
    if (Reply reply = commandEchoed(link, WRITE_REG, payload, kCommandTimeoutMs); !reply)
        failRequest(link, msg::WriteFailed, reply.error);
}

bool memBegin(TargetLink& link, const BeginParams& params) {
    require(link, MEM_BEGIN, encodeBeginParams(params), 0, msg::MemBeginFailed);
    return true;
}

bool memBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data) {
    if (Reply reply = tryMemBlock(link, header, data); !reply) failMemBlock(link, reply.error);
    return true;
}

Reply tryMemBegin(TargetLink& link, const BeginParams& params) {
    return attempt(link, MEM_BEGIN, encodeBeginParams(params), 0);
}

Reply tryMemBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data) {
    std::uint32_t checksum = imageChecksum(data, header.size, CHECKSUM_SEED);
    return attempt(link, MEM_DATA, memBlockPayload(header, data), checksum);
}

void failMemBegin(const TargetLink& link, ErrorCode error) { failRequest(link, msg::MemBeginFailed, error); }
void failMemBlock(const TargetLink& link, ErrorCode error) { failRequest(link, msg::MemDataFailed, error); }
void failMemEnd(const TargetLink& link, ErrorCode error) { failRequest(link, msg::MemEndFailed, error); }

bool memFinish(TargetLink& link, std::uint32_t entry) {
    if (entry == 0) {
        require(link, MEM_END, memEndPayload(entry), 0, msg::MemEndFailed);
        return true;
    }
    if (Reply reply = tryStartCode(link, entry); !reply) failMemEnd(link, reply.error);
    return true;
}

Reply tryStartCode(TargetLink& link, std::uint32_t entry) {
    // Asked once: the loader jumps after it has answered, and what runs then
    // would not know the request. A longer wait costs nothing when the answer
    // comes, and spares a repeat that the started code would refuse.
    constexpr unsigned kStartAnswerMs = 1000;
    return command(link, MEM_END, memEndPayload(entry), 0, kStartAnswerMs, true);
}

}  // namespace tamblor
