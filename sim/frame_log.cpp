/*
 * Formats frames as single lines of text for a log. Requests and replies get their header decoded
 * and their payload shown in hex; a frame that is shorter than a header or has the wrong direction
 * byte goes to describeBareFrame instead, which assumes nothing about its contents.
 */
#include "frame_log.h"

#include "protocol.h"

#include <cstdio>

namespace tamblor::sim {
namespace {

constexpr std::size_t ShownBytes = 16;

std::string hexBytes(ByteView bytes) {
    std::string out;
    char buf[4];
    // Long data is cut after ShownBytes: 17 bytes print as 16 and an ellipsis, while exactly 16
    // print without one.
    for (std::size_t i = 0; i < bytes.size() && i < ShownBytes; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        out += buf;
    }
    if (bytes.size() > ShownBytes) out += " ...";
    return out;
}

std::string opcodeText(std::uint8_t opcode) {
    if (const char* name = opcodeName(opcode)) return name;
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", opcode);
    return buf;
}

// Reads up to the value word at offset 4, so callers must first check that the frame holds a whole
// header.
std::string header(const char* from, ByteView frame) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " len=%u value=0x%08X", unsigned(le16(frame, 2)), unsigned(le32(frame, 4)));
    return std::string(from) + " " + opcodeText(frame[1]) + buf;
}

}  // namespace

const char* opcodeName(std::uint8_t opcode) {
    switch (opcode) {
    case FLASH_BEGIN: return "FLASH_BEGIN";
    case FLASH_DATA: return "FLASH_DATA";
    case FLASH_END: return "FLASH_END";
    case MEM_BEGIN: return "MEM_BEGIN";
    case MEM_END: return "MEM_END";
    case MEM_DATA: return "MEM_DATA";
    case SYNC: return "SYNC";
    case WRITE_REG: return "WRITE_REG";
    case READ_REG: return "READ_REG";
    case SPI_ATTACH: return "SPI_ATTACH";
    case ERASE_REGION: return "ERASE_REGION";
    case CHANGE_BAUDRATE: return "CHANGE_BAUDRATE";
    case FLASH_DEFL_BEGIN: return "FLASH_DEFL_BEGIN";
    case FLASH_DEFL_DATA: return "FLASH_DEFL_DATA";
    case FLASH_DEFL_END: return "FLASH_DEFL_END";
    case SPI_FLASH_MD5: return "SPI_FLASH_MD5";
    case GET_SECURITY_INFO: return "GET_SECURITY_INFO";
    case ERASE_FLASH: return "ERASE_FLASH";
    case READ_FLASH: return "READ_FLASH";
    // Callers must handle the null; opcodeText prints the number in hex instead.
    default: return nullptr;
    }
}

std::string describeRequestFrame(ByteView frame) {
    if (frame.size() < HeaderSize || frame[0] != DirRequest) return describeBareFrame("host", frame);
    std::string line = header("host", frame);
    const ByteView payload = frame.subspan(HeaderSize);
    // The length in the header is only the host's claim, so the real count is added when the two
    // differ.
    if (payload.size() != le16(frame, 2)) line += " (" + std::to_string(payload.size()) + " bytes came)";
    if (!payload.empty()) line += " data=" + hexBytes(payload);
    return line;
}

// The trailer length comes from the caller, as the frame itself does not tell where data ends and
// status begins: with a trailer of 2, a payload of 18 bytes is 16 of data and 2 of status.
std::string describeReplyFrame(ByteView frame, std::size_t trailer) {
    if (frame.size() < HeaderSize || frame[0] != DirReply) return describeBareFrame("chip", frame);
    std::string line = header("chip", frame);
    const ByteView payload = frame.subspan(HeaderSize);
    // A payload shorter than the trailer is shown wholly as status, which also keeps the split
    // below within bounds.
    const std::size_t n = payload.size() < trailer ? payload.size() : trailer;
    const ByteView data = payload.first(payload.size() - n);
    if (!data.empty()) line += " data=" + hexBytes(data);
    line += " status=" + hexBytes(payload.last(n));
    return line;
}

std::string describeBareFrame(std::string_view from, ByteView frame) {
    std::string line(from);
    line += " frame len=" + std::to_string(frame.size());
    if (!frame.empty()) line += " data=" + hexBytes(frame);
    return line;
}

}  // namespace tamblor::sim
