#include "image_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/console.h"
#include "digest/sha256.h"

namespace tamblor::test {

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string samplePath(const std::string& name) { return std::string(TAMBLOR_SAMPLES_DIR) + "/" + name; }

Bytes samplesFile(const std::string& name) { return readBytes(samplePath(name)); }

std::string captureStdout(const std::function<void()>& action) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) throw std::runtime_error("tmpfile");
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
    std::fclose(sink);
    return text;
}

void stdoutToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

void endLikeMain(const std::function<void()>& body) {
    constexpr int kExitFailure = 2;
    try {
        body();
    } catch (const FatalError& error) {
        reportFatal(error);
        std::exit(kExitFailure);
    }
}

void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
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
        std::uint32_t length = segment.length == UINT32_MAX ? static_cast<std::uint32_t>(segment.data.size())
                                                            : segment.length;
        appendLe32(out, length);
        out.insert(out.end(), segment.data.begin(), segment.data.end());
        while (out.size() % 4 != 0) out.push_back(0);
        for (std::uint32_t i = 0; i < length && i < segment.data.size(); ++i) sum ^= segment.data[i];
    }
    if (!layout.checksum) return out;
    while (out.size() % 16 != 15) out.push_back(0);
    out.push_back(sum);
    if (layout.digest) {
        Sha256 sha;
        sha.init();
        sha.update(out.data(), out.size());
        std::uint8_t digest[32];
        sha.digest(digest);
        out.insert(out.end(), digest, digest + 32);
    }
    return out;
}

}  // namespace tamblor::test
