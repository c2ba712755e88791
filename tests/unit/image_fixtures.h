// Helpers for the image and file-argument tests: temporary files, captured
// standard output, and small images built byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tamblor::test {

using Bytes = std::vector<std::uint8_t>;

using TempFolder = TempDir;

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);
Bytes samplesFile(const std::string& name);
std::string samplePath(const std::string& name);

// What `action` writes to standard output (fd 1).
std::string captureStdout(const std::function<void()>& action);

// Inside a death test: send standard output to standard error, where the
// death-test matcher looks.
void stdoutToStderr();

// Inside a death test: runs `body` as the program runs an action, so that a
// fatal error is printed on its own line and ends the process with code 2.
void endLikeMain(const std::function<void()>& body);

struct SegmentLayout {
    std::uint32_t address;
    Bytes data;              // written as is, then zero padding to a multiple of 4
    std::uint32_t length = UINT32_MAX;  // record length field; UINT32_MAX: data.size()
};

struct ImageLayout {
    bool extended = true;       // 24-byte header with byte 8 = 0xEE
    std::uint8_t chipId = 0;    // extended header byte 12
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

}  // namespace tamblor::test
