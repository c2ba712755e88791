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
std::optional<Response> attempt(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                std::uint32_t value) {
    return commandRetried(link, opcode, payload, value, kCommandTimeoutMs, true);
}

// As attempt(); a request that still fails ends the program with `failure`
// and the link's error.
Response require(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
                 Message<const char*, unsigned> failure) {
    std::optional<Response> reply = attempt(link, opcode, payload, value);
    if (!reply) failRequest(link, failure, link.lastError);
    return std::move(*reply);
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

// One READ_REG exchange; false (lastError set) when it failed.
bool readRegOnce(TargetLink& link, std::uint32_t address, std::uint32_t& value) {
    std::uint8_t payload[4];
    putU32(payload, address);
    std::optional<Response> reply = attempt(link, READ_REG, payload, 0);
    if (reply) value = reply->value();
    return reply.has_value();
}

}  // namespace

std::uint32_t readReg(TargetLink& link, std::uint32_t address) {
    std::uint32_t value = 0;
    switch (readRegChecked(link, address, value)) {
    case WordRead::Ok: return value;
    case WordRead::Failed: failRegisterRead(link);
    case WordRead::Unsteady: fatal("The word at %#x read differently every time", static_cast<unsigned>(address));
    }
    return value;
}

void failRegisterRead(TargetLink& link) { failRequest(link, msg::ReadFailed, link.lastError); }

WordRead readRegChecked(TargetLink& link, std::uint32_t address, std::uint32_t& value) {
    if (!readRegOnce(link, address, value)) return WordRead::Failed;
    for (unsigned tries = 1; tries < kConfirmTries; ++tries) {
        std::uint32_t again = 0;
        if (!readRegOnce(link, address, again)) return WordRead::Failed;
        if (again == value) return WordRead::Ok;
        value = again;
    }
    return WordRead::Unsteady;
}

void writeReg(TargetLink& link, std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay) {
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, value);
    putU32(payload + 8, mask);
    putU32(payload + 12, delay);
    if (!commandEchoed(link, WRITE_REG, payload, kCommandTimeoutMs))
        failRequest(link, msg::WriteFailed, link.lastError);
}

bool memBegin(TargetLink& link, const BeginParams& params) {
    require(link, MEM_BEGIN, encodeBeginParams(params), 0, msg::MemBeginFailed);
    return true;
}

bool memBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data) {
    if (!tryMemBlock(link, header, data)) failMemBlock(link);
    return true;
}

bool tryMemBegin(TargetLink& link, const BeginParams& params) {
    return attempt(link, MEM_BEGIN, encodeBeginParams(params), 0).has_value();
}

bool tryMemBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data) {
    std::uint32_t checksum = imageChecksum(data, header.size, kChecksumSeed);
    return attempt(link, MEM_DATA, memBlockPayload(header, data), checksum).has_value();
}

void failMemBegin(TargetLink& link) { failRequest(link, msg::MemBeginFailed, link.lastError); }
void failMemBlock(TargetLink& link) { failRequest(link, msg::MemDataFailed, link.lastError); }
void failMemEnd(TargetLink& link) { failRequest(link, msg::MemEndFailed, link.lastError); }

bool memFinish(TargetLink& link, std::uint32_t entry) {
    if (entry == 0) {
        require(link, MEM_END, memEndPayload(entry), 0, msg::MemEndFailed);
        return true;
    }
    if (!tryStartCode(link, entry)) failMemEnd(link);
    return true;
}

bool tryStartCode(TargetLink& link, std::uint32_t entry) {
    // Asked once: the loader jumps after it has answered, and what runs then
    // would not know the request. A longer wait costs nothing when the answer
    // comes, and spares a repeat that the started code would refuse.
    constexpr unsigned kStartAnswerMs = 1000;
    link.lastError = ErrNone;
    if (command(link, MEM_END, memEndPayload(entry), 0, kStartAnswerMs, true)) return true;
    if (link.lastError == ErrNone) link.lastError = ErrInvalidMessage;
    return false;
}

}  // namespace tamblor
