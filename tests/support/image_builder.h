// Test files of our own making: firmware images built byte by byte, the
// fixtures compiled at build time, and where the real-firmware samples are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamblor::test {

using Bytes = std::vector<std::uint8_t>;

struct SegmentLayout {
    std::uint32_t address;
    Bytes data;                         // written as is, then zero padding to a multiple of 4
    std::uint32_t length = UINT32_MAX;  // record length field; UINT32_MAX: data.size()
};

struct ImageLayout {
    bool extended = true;     // 24-byte header with byte 8 = 0xEE
    std::uint8_t chipId = 0;  // extended header byte 12
    std::uint8_t mode = 2;
    std::uint8_t sizeFrequency = 0x2F;
    std::uint32_t entry = 0x40080000;
    std::vector<SegmentLayout> segments;
    bool checksum = true;
    bool digest = false;
};

// A complete image file with a correct checksum and, when asked, digest.
Bytes buildImage(const ImageLayout& layout);

void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value);
void appendLe32(Bytes& bytes, std::uint32_t value);

inline std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file made at build time (tests/fixtures); empty when the toolchain that
// makes it is missing, which fixtureMissing() then explains.
std::string fixturePath(const std::string& name);
const char* fixtureMissing(const std::string& name);  // nullptr when it is there

// The real-firmware samples: TAMBLOR_CORPUS_DIR from the environment, else
// the folder the build was configured with.
std::string corpusDir();
std::string corpusPath(const std::string& name);

}  // namespace tamblor::test
