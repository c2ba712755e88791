/*
 * Turns a flat image into an entry address and segments that own their data, checking each record
 * against the bytes left before reading it.
 */
#include "stub_image.h"

namespace tamblor::stubemu {
namespace {

constexpr std::uint8_t kMagic = 0xE9;
constexpr std::size_t kHeaderBytes = 8, kSegmentHeaderBytes = 8;

std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    // No bounds check here: callers make sure four bytes exist at `at`.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace

bool parseStubImage(const std::vector<std::uint8_t> &image, StubImage &out, std::string &error)
{
    if (image.size() < kHeaderBytes || image[0] != kMagic) {
        error = "not a stub image";
        return false;
    }
    // A bad header leaves `out` untouched; a later failure leaves the segments parsed so far.
    out = {};
    out.entry = le32(image, 4);
    std::size_t pos = kHeaderBytes;
    for (unsigned i = 0; i < image[1]; i++) {
        if (pos + kSegmentHeaderBytes > image.size()) {
            error = "segment record past the end of the image";
            return false;
        }
        std::uint32_t addr = le32(image, pos), len = le32(image, pos + 4);
        pos += kSegmentHeaderBytes;
        // Compared by subtraction, which cannot wrap because the check above keeps pos within the
        // image.
        if (len > image.size() - pos) {
            error = "segment data past the end of the image";
            return false;
        }
        auto first = image.begin() + std::ptrdiff_t(pos);
        out.segments.push_back({addr, std::vector<std::uint8_t>(first, first + std::ptrdiff_t(len))});
        // A length of 5 advances by 8.
        pos += (len + 3) & ~std::size_t(3);
    }
    return true;
}

}  // namespace tamblor::stubemu
