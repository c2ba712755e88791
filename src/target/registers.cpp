#include "target/registers.h"

#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kNoEntryFlag = 1;  // MEM_END: stay in the loader

// Sends a request whose status must report success; a missing or failing
// reply ends the program with `failure` and the link's error code.
Response require(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
                 Message<unsigned> failure) {
    std::optional<Response> reply = command(link, opcode, payload, value, kCommandTimeoutMs, true);
    if (!reply) fatalMsg(failure, link.lastError);
    return std::move(*reply);
}

}  // namespace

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
    // The zero initialisation above supplies them, so it must stay.
    return bytes;  // two reserved words of 0
}

std::uint32_t readReg(TargetLink& link, std::uint32_t address) {
    std::uint8_t payload[4];
    putU32(payload, address);
    return require(link, READ_REG, payload, 0, msg::ReadFailed).value();
}

void writeReg(TargetLink& link, std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay) {
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, value);
    putU32(payload + 8, mask);
    putU32(payload + 12, delay);
    require(link, WRITE_REG, payload, 0, msg::WriteFailed);
}

bool memBegin(TargetLink& link, const BeginParams& params) {
    require(link, MEM_BEGIN, encodeBeginParams(params), 0, msg::MemBeginFailed);
    return true;
}

bool memBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data) {
    std::vector<std::uint8_t> payload(kBlockHeaderSize + header.size);
    std::array<std::uint8_t, kBlockHeaderSize> head = encodeBlockHeader(header);
    std::copy(head.begin(), head.end(), payload.begin());
    std::copy(data, data + header.size, payload.begin() + kBlockHeaderSize);
    std::uint32_t checksum = imageChecksum(data, header.size, kChecksumSeed);
    require(link, MEM_DATA, payload, checksum, msg::MemDataFailed);
    return true;
}

bool memFinish(TargetLink& link, std::uint32_t entry) {
    std::uint8_t payload[8];
    putU32(payload, entry == 0 ? kNoEntryFlag : 0);
    putU32(payload + 4, entry);
    require(link, MEM_END, payload, 0, msg::MemEndFailed);
    return true;
}

}  // namespace tamblor
