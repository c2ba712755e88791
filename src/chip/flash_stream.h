// One READ_FLASH stream: the request, whose echo shows that the stub read
// the range asked for, the packets each handed on as it comes and
// acknowledged, and the closing digest compared with them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "digest/md5.h"
#include "link/target_link.h"

namespace tamblor {

// How a stream ended.
struct StreamEnd {
    std::uint32_t received = 0;                   // bytes handed on, in order, before it ended
    bool complete = false;                        // all bytes, and a closing digest that matches them
    bool stopped = false;                         // the taker wanted no more: stopped without a digest
    bool refused = false;                         // the stub answered the request with a real error
    bool unanswered = false;                      // the request itself went unanswered, repeats included
    std::array<std::uint8_t, kMd5Size> digest{};  // the chip's, when complete
    std::string reason;                           // why it broke
};

// Gets each packet; false stops the stream there.
using PacketTaker = std::function<bool(std::span<const std::uint8_t> packet)>;

StreamEnd streamFlash(TargetLink& link, std::uint32_t address, std::uint32_t length, const PacketTaker& take);

}  // namespace tamblor
