/*
 * Builds one minimal image per table row in memory and writes it to the given folder: four header
 * bytes, the entry address, then three segments, each an address and a length followed by zero
 * bytes. The environment entry from stubDirEnv then points tamblor at that same folder.
 */
#include "stub_files.h"

#include <cstdint>

#include "harness.h"

namespace tamblor::e2e {

namespace {

struct StubLayout {
    unsigned id;
    std::uint32_t entry, codeAddress, codeLength, dataAddress, dataLength, thirdAddress;
};

constexpr StubLayout kStubs[] = {
    {66, 0x4010D004, 0x4010D000, 8248, 0x3FFFACA8, 768, 0x3FFE8100},
    {32, 0x400BE5EC, 0x400BE000, 3532, 0x3FFDEBA8, 156, 0x3FFCC000},
    {2, 0x40028804, 0x40028000, 4444, 0x3FFE2BFC, 160, 0x3FFD0000},
    {9, 0x40378A50, 0x40378000, 5244, 0x3FCB2BF8, 252, 0x3FCA0000},
    {5, 0x4038069C, 0x40380000, 3816, 0x3FC96BB0, 160, 0x3FC84000},
    {12, 0x403805B8, 0x40380000, 3380, 0x3FCB6BA8, 160, 0x3FCA4000},
    {13, 0x40800690, 0x40800000, 3740, 0x40852BAC, 160, 0x40840000},
    {16, 0x40800690, 0x40800000, 3740, 0x40842BAC, 160, 0x40830000},
    {18, 0x4FF105C6, 0x4FF10000, 3404, 0x4FF62BA8, 160, 0x4FF50000},
};

void put32(std::string& out, std::uint32_t value) {
    // Least significant byte first, whatever the host's byte order: 0x4010D004 becomes 04 D0 10
    // 40.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void putSegment(std::string& out, std::uint32_t address, std::uint32_t length) {
    put32(out, address);
    put32(out, length);
    // Rounds up to a multiple of four, so 5 would give 8 bytes. The table's lengths are already
    // multiples, and 0 adds nothing.
    out.append((length + 3) / 4 * 4, '\0');
}

}  // namespace

void writeTestStubs(const std::string& folder) {
    for (const StubLayout& s : kStubs) {
        // The list of chars keeps the zero bytes, at which a plain literal would end.
        std::string image{'\xE9', '\x03', '\0', '\0'};  // magic, three segments, flash mode and size 0
        put32(image, s.entry);
        putSegment(image, s.codeAddress, s.codeLength);
        putSegment(image, s.dataAddress, s.dataLength);
        putSegment(image, s.thirdAddress, 0);
        writeFile(folder + "/stub_" + std::to_string(s.id) + ".bin", image);
    }
}

std::string stubDirEnv(const std::string& folder) { return "TAMBLOR_STUB_DIR=" + folder; }

}  // namespace tamblor::e2e
