#include "link/command.h"

#include "base/console.h"
#include "base/messages.h"
#include "link/port.h"
#include "link/slip.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr unsigned kBitsPerByte = 10;  // start, 8 data bits, stop

// Milliseconds the framed request needs on the line. A POSIX write returns
// once the driver holds the bytes, long before a large block has left at a
// low rate, so the wait for the reply starts that much later.
unsigned transmitTimeMs(const TargetLink& link, std::span<const std::uint8_t> request, std::size_t ahead = 0) {
    if (link.currentBaud == 0) return 0;
    std::uint64_t framed = slipFramedLength(request) + ahead;
    return static_cast<unsigned>((framed * kBitsPerByte * 1000 + link.currentBaud - 1) / link.currentBaud);
}

// The ROM loader's refusal of an opcode it does not know: nothing but a failure trailer with
// "invalid command". A stub names the request's own opcode.
bool isUnknownRequestReply(const TargetLink& link, const Response& reply) {
    constexpr std::uint8_t kRomInvalidCommand = 0x05;
    std::span<const std::uint8_t> payload = reply.payload();
    bool trailerOnly = payload.size() == kShortStatusLength || payload.size() == kLongStatusLength;
    return !link.stubRunning && trailerOnly && payload[0] == kStatusFailure && payload[1] == kRomInvalidCommand;
}

// Our stub's answer to a data block carries the XOR of the block header's words. With blocks in
// flight and blocks sent again, an answer naming another block is a late one to an earlier
// request, not this one's. Other answers (a ROM loader's, a frame too short to name its block)
// carry 0.
bool answersAnotherBlock(const TargetLink& link, std::span<const std::uint8_t> request, const Response& reply) {
    const bool data = request[1] == FLASH_DATA || request[1] == FLASH_DEFL_DATA;
    if (!link.stubRunning || !data || request.size() < kPacketHeaderSize + kBlockHeaderSize || reply.value() == 0)
        return false;
    return reply.value() != payloadEcho(request.subspan(kPacketHeaderSize, kBlockHeaderSize));
}

}  // namespace

std::uint32_t payloadEcho(std::span<const std::uint8_t> payload) {
    std::uint32_t echo = 0;
    for (std::size_t at = 0; at + 4 <= payload.size(); at += 4) echo ^= getU32(payload.data() + at);
    return echo;
}

std::uint16_t Response::length() const { return getU16(packet.data() + 2); }
std::uint32_t Response::value() const { return getU32(packet.data() + 4); }
std::span<const std::uint8_t> Response::payload() const {
    return std::span<const std::uint8_t>(packet).subspan(kPacketHeaderSize);
}

bool sendRequest(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
                 std::vector<std::uint8_t>& request) {
    request.clear();
    request.reserve(kPacketHeaderSize + payload.size());
    request.push_back(kDirectionRequest);
    request.push_back(opcode);
    appendU16(request, static_cast<std::uint16_t>(payload.size()));
    appendU32(request, value);
    request.insert(request.end(), payload.begin(), payload.end());
    return sendPacket(link, request);
}

Reply noReply(ErrorCode error) {
    return Reply{.response = std::nullopt, .error = error != ErrNone ? error : ErrInvalidMessage};
}

Reply command(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
              unsigned timeoutMs, bool checkStatus) {
    std::vector<std::uint8_t> request;
    if (!sendRequest(link, opcode, payload, value, request)) return noReply(ErrWriteTimeout);
    return awaitReply(link, request, 0, timeoutMs, checkStatus);
}

Reply awaitReply(TargetLink& link, std::span<const std::uint8_t> request, std::size_t ahead, unsigned timeoutMs,
                 bool checkStatus) {
    const std::uint64_t before = link.port.received;
    Reply reply = receiveReply(link, request, timeoutMs + transmitTimeMs(link, request, ahead));
    link.unanswered = !reply && link.port.received == before;
    if (reply && checkStatus) {
        ErrorCode code = decodeStatus(*reply, link);
        if (code != ErrNone) return noReply(code);
    }
    return reply;
}

void awaitRequestSent(TargetLink& link, std::span<const std::uint8_t> request) {
    // A USB adapter takes its bytes in frames of 1 ms: two of them for one to arrive late.
    constexpr unsigned kAdapterSlackMs = 2;
    drainOutput(link);
    linkSleep(link, transmitTimeMs(link, request) + kAdapterSlackMs);
}

Reply receiveReply(TargetLink& link, std::span<const std::uint8_t> request, unsigned timeoutMs) {
    setReadTimeout(link, timeoutMs);
    for (;;) {
        Response reply;
        reply.packet.resize(kPacketHeaderSize);
        SlipFlags flags = SlipHunt | SlipExpectStart;
        slipRead(link, reply.packet.data(), kPacketHeaderSize, flags);
        if (flags != SlipComplete && flags != (SlipComplete | SlipExpectStart)) return noReply(slipFailure(flags));
        if (reply.direction() != kDirectionReply) return noReply(ErrInvalidMessage);
        if (std::size_t length = reply.length(); length != 0) {
            reply.packet.resize(kPacketHeaderSize + length);
            flags = SlipExpectEnd;
            slipRead(link, reply.packet.data() + kPacketHeaderSize, length, flags);
            if (flags != SlipComplete) return noReply(slipFailure(flags));
        }
        // Replies to earlier requests (late SYNC answers) are skipped; but a ROM answers a request
        // it does not know with the previous request's opcode and "invalid command", and waiting
        // for another answer would only run into the time-out.
        if (!request.empty() && reply.opcode() == request[1] && answersAnotherBlock(link, request, reply)) continue;
        if (request.empty() || reply.opcode() == request[1] || isUnknownRequestReply(link, reply))
            return Reply{.response = std::move(reply), .error = ErrNone};
    }
}

ErrorCode decodeStatus(const Response& reply, const TargetLink& link) {
    std::span<const std::uint8_t> payload = reply.payload();
    std::size_t trailer = link.statusLength;
    if (trailer == 0) {
        bool fourByte = payload.size() >= kLongStatusLength &&
                        payload[payload.size() - kLongStatusLength] <= kStatusFailure;
        trailer = fourByte ? kLongStatusLength : kShortStatusLength;
    }
    if (payload.size() < trailer) return ErrAnswerTooShort;
    std::size_t at = payload.size() - trailer;
    std::uint8_t status = payload[at];
    if (status == kStatusSuccess) return ErrNone;
    if (status == kStatusFailure) return payload[at + 1];
    if (status >= kStubStatusBase) return status;
    return ErrWrongStatus;
}

void failSilent(const TargetLink& link) { fatalMsg(msg::NoAnswer, static_cast<unsigned>(link.port.received)); }

void endIfSilent(const TargetLink& link) {
    if (link.unanswered) failSilent(link);
}

std::string errorText(ErrorCode code) {
    constexpr ErrorCode kLastLinkCode = 11;
    constexpr ErrorCode kFirstStubCode = STUB_BAD_DATA_LEN, kLastStubCode = STUB_TOO_MUCH_DATA,
                        kNotImplemented = STUB_CMD_NOT_IMPLEMENTED;
    bool known = code <= kLastLinkCode || (code >= kFirstStubCode && code <= kLastStubCode) || code == kNotImplemented;
    return known ? loadMsg(code) : std::string();
}

std::string reasonText(ErrorCode code) {
    std::string text = errorText(code);
    return text.empty() ? loadMsg(msg::UnknownError.id) : text;
}

}  // namespace tamblor
