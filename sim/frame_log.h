// One line of text per frame that crosses the line, for the --log file.
#pragma once

#include "bytes.h"

#include <functional>
#include <string>
#include <string_view>

namespace tamblor::sim {

using LogSink = std::function<void(std::string_view line)>;

// "host READ_REG len=4 value=0x00000000 data=00 10 00 40"
std::string describeRequestFrame(ByteView frame);
// "chip READ_REG len=4 value=0x00F01D83 status=00 00 3a 91"; trailer is the
// length of the status trailer the reply carries.
std::string describeReplyFrame(ByteView frame, std::size_t trailer);
// A frame without a packet header: "chip frame len=4 data=4f 48 41 49".
std::string describeBareFrame(std::string_view from, ByteView frame);

}  // namespace tamblor::sim
