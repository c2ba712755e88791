/*
 * Builds firmware images in memory in file order: header, segments, padding, checksum, digest. The
 * layout can also state a wrong segment length or leave out the closing parts, which gives a
 * damaged image. The remaining functions locate fixture and sample files on disk.
 */
#include "image_builder.h"

#include <cstdlib>
#include <filesystem>

#include "digest/sha256.h"

namespace tamblor::test {

void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // Lowest byte first; the four bytes from `at` on must already exist.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void appendLe32(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    putLe32(bytes, bytes.size() - 4, value);
}

Bytes buildImage(const ImageLayout& layout) {
    Bytes out(layout.extended ? 24 : 8, 0);
    out[0] = 0xE9;
    out[1] = static_cast<std::uint8_t>(layout.segments.size());
    out[2] = layout.mode;
    out[3] = layout.sizeFrequency;
    putLe32(out, 4, layout.entry);
    if (layout.extended) {
        out[8] = 0xEE;
        out[12] = layout.chipId;
        out[23] = layout.digest ? 1 : 0;
    }
    std::uint8_t sum = 0xEF;
    for (const SegmentLayout& segment : layout.segments) {
        appendLe32(out, segment.address);
        // A length set by hand changes only the record field; the data is still written whole.
        std::uint32_t length = segment.length == UINT32_MAX ? static_cast<std::uint32_t>(segment.data.size())
                                                            : segment.length;
        appendLe32(out, length);
        out.insert(out.end(), segment.data.begin(), segment.data.end());
        while (out.size() % 4 != 0) out.push_back(0);
        // Padding stays out of the checksum, and so does data beyond the stated length.
        for (std::uint32_t i = 0; i < length && i < segment.data.size(); ++i) sum ^= segment.data[i];
    }
    // Without a checksum there is no digest either. Otherwise, in an extended image, one 4-byte
    // segment ends at 24 + 8 + 4 = 36, zeros fill up to 47, and the sum makes it 48.
    if (!layout.checksum) return out;
    while (out.size() % 16 != 15) out.push_back(0);
    out.push_back(sum);
    if (layout.digest) {
        Sha256 sha;
        sha.init();
        // The digest covers everything before it, the checksum byte included.
        sha.update(out.data(), out.size());
        std::uint8_t digest[32];
        sha.digest(digest);
        out.insert(out.end(), digest, digest + 32);
    }
    return out;
}

std::string fixturePath(const std::string& name) { return std::string(TAMBLOR_FIXTURE_DIR) + "/" + name; }

const char* fixtureMissing(const std::string& name) {
    if (std::filesystem::exists(fixturePath(name))) return nullptr;
    return "the build made no such fixture: its cross compiler is missing "
           "(apt-get install gcc-xtensa-lx106 binutils-xtensa-lx106 gcc-riscv64-unknown-elf)";
}

std::string corpusDir() {
    const char* dir = std::getenv("TAMBLOR_CORPUS_DIR");
    return dir != nullptr && *dir != '\0' ? dir : TAMBLOR_CORPUS_DIR;
}

std::string corpusPath(const std::string& name) { return corpusDir() + "/" + name; }

}  // namespace tamblor::test
