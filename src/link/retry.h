// Requests asked again when their answer is lost or damaged on the line.
#pragma once

#include <cstdint>
#include <span>

#include "link/command.h"

namespace tamblor {

constexpr unsigned kCommandTries = 4;       // one request and three repeats
constexpr unsigned kTriesBeforeResync = 2;  // repeated loss: the line is resynchronised first
constexpr unsigned kQuietMs = 20;           // the line counts as drained after this long without a byte

// command() asked again, up to kCommandTries times, while the answer timed
// out, was damaged, or reports an error that only a damaged request causes.
// Before each repeat the line is drained of late replies and stream packets;
// after kTriesBeforeResync failures a SYNC exchange resynchronises it (no
// answer to that either ends the tries). Only
// for requests that the chip takes twice without harm. On failure the reply
// carries the last attempt's reason.
Reply commandRetried(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
                     unsigned timeoutMs, bool checkStatus);

// For requests without a checksum that the stub echoes (WRITE_REG and the
// flash begins): commandRetried, and while the stub answers, a reply whose
// value is not the XOR of the payload words counts as damaged and the
// request is sent again. The ROM loaders echo nothing.
Reply commandEchoed(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, unsigned timeoutMs);

// Whether a failure with this code may go away when the request is repeated.
bool isTransientError(ErrorCode code);

// Reads and discards until the line has been quiet for `quietMs`, within a
// bound.
void drainInput(TargetLink& link, unsigned quietMs);

// One SYNC exchange between drains, without output; true when someone
// answered. Marks the stub as running when it was the stub.
bool resyncLink(TargetLink& link);

}  // namespace tamblor
