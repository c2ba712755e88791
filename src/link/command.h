// Request/reply packets of the chip's serial protocol and the one way every
// request travels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/target_link.h"
#include "protocol/loader_protocol.h"

namespace tamblor {

// The opcodes (FLASH_BEGIN ...), SLIP bytes, stub error codes and sizes are the stub's own,
// from protocol/loader_protocol.h; the names below are defined from them.

constexpr std::uint8_t kDirectionRequest = DIR_REQUEST;
constexpr std::uint8_t kDirectionReply = DIR_RESPONSE;
constexpr std::size_t kPacketHeaderSize = PACKET_HEADER_LEN;
constexpr std::size_t kBlockHeaderSize = BLOCK_HEADER_LEN;

// Reply time-outs, bounding the wait before each byte.
constexpr unsigned kCommandTimeoutMs = 50;
constexpr unsigned kFlashDataTimeoutMs = 1000;
constexpr unsigned kReadFlashTimeoutMs = 200;
constexpr unsigned kEraseFlashTimeoutMs = 5000;
constexpr unsigned kRomMd5TimeoutMs = 1000;

// Status trailer bytes: success, or failure with the chip's code behind it.
constexpr std::uint8_t kStatusSuccess = STATUS_OK;
constexpr std::uint8_t kStatusFailure = STATUS_FAIL;
constexpr std::uint8_t kStubStatusBase = STUB_BAD_DATA_LEN;   // stub codes stand in the status byte itself
constexpr std::uint8_t kShortStatusLength = STUB_STATUS_LEN;  // the stub's and the ESP8266 ROM's trailer
constexpr std::uint8_t kLongStatusLength = 4;                 // the other ROM loaders' trailer

// One reply packet as received: the 8-byte header, then the payload with its
// status trailer.
struct Response {
    std::vector<std::uint8_t> packet;

    std::uint8_t direction() const { return packet[0]; }
    std::uint8_t opcode() const { return packet[1]; }
    std::uint16_t length() const;
    std::uint32_t value() const;
    std::span<const std::uint8_t> payload() const;
};

// What a request came to: its reply, or why there is none. Reads as the reply it holds.
struct Reply {
    std::optional<Response> response;
    ErrorCode error = ErrNone;  // without a response: the reason, never ErrNone

    explicit operator bool() const { return response.has_value(); }
    const Response& operator*() const { return *response; }
    const Response* operator->() const { return &*response; }
};

// A Reply without a response, for `error` (ErrInvalidMessage for ErrNone).
Reply noReply(ErrorCode error);

// Sends a request and waits for the reply with the same opcode. With
// `checkStatus` a failing status trailer counts as no reply, with its code.
Reply command(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
              unsigned timeoutMs, bool checkStatus);

// The two halves of `command`, for requests that are answered while later ones cross the wire:
// sendRequest frames and sends one (the framed packet goes to `request`; false: the port did not
// take it, ErrWriteTimeout); awaitReply waits for its answer, `ahead` bytes of requests sent before it
// still to cross the line.
[[nodiscard]] bool sendRequest(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                               std::uint32_t value, std::vector<std::uint8_t>& request);
Reply awaitReply(TargetLink& link, std::span<const std::uint8_t> request, std::size_t ahead, unsigned timeoutMs,
                 bool checkStatus);

// Returns once `request`, as sendRequest framed it, has left at the current rate: the driver's
// buffer drained, then the line's time for its bytes, which an adapter may still hold. For a
// request whose answer comes at another rate, before the port changes its own.
void awaitRequestSent(TargetLink& link, std::span<const std::uint8_t> request);

// Reads replies until one answers `request` (any reply when it is empty).
Reply receiveReply(TargetLink& link, std::span<const std::uint8_t> request, unsigned timeoutMs);

// The XOR of the payload's 32-bit words, as the stub echoes them.
std::uint32_t payloadEcho(std::span<const std::uint8_t> payload);

// The error code a reply's status trailer reports; 0 for success.
ErrorCode decodeStatus(const Response& reply, const TargetLink& link);

// Ends the program with the line that the chip has gone silent, with the
// bytes it sent before: what the user can do is at the cable, the power or
// the rate.
[[noreturn]] void failSilent(const TargetLink& link);
// failSilent when the last reply waited for came without one byte (after the
// retries, the SYNC in between got nothing either).
void endIfSilent(const TargetLink& link);

// The catalogue text of an error code, empty for codes without one.
std::string errorText(ErrorCode code);
// The same for a failure line: a code without a text is called unknown.
std::string reasonText(ErrorCode code);

}  // namespace tamblor
