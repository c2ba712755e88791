// File-argument texts (prefix and "@hex" name) and the gzip conversion. The
// input is an argument text, a zero byte, then the file's bytes.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "digest/deflate.h"
#include "image/file_arg.h"
#include "image/gzip.h"

using namespace tamblor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    std::size_t textLength = zero != nullptr ? static_cast<std::size_t>(zero - data) : size;
    std::string text(reinterpret_cast<const char*>(data), textLength);
    FileArg arg;
    (void)parseFileArgPrefix(arg, text.c_str());
    if (arg.path < text.c_str() || arg.path > text.c_str() + text.size()) __builtin_trap();
    (void)parseNameAddress(arg);

    std::vector<std::uint8_t> bytes;
    if (zero != nullptr) bytes.assign(zero + 1, data + size);
    std::vector<std::uint8_t> before = bytes;
    std::uint32_t crc = 0, rawLength = 0;
    GzipProblem problem = convertGzipToZlib(bytes, crc, rawLength, 1u << 20);  // a small limit keeps bombs quick
    if (problem != GzipProblem::None) {
        if (bytes != before) __builtin_trap();  // refused files stay as they were
        return 0;
    }
    // What the conversion accepts, any zlib inflater takes, checks included.
    std::vector<std::uint8_t> inflated;
    if (!zlibInflate(bytes, inflated)) __builtin_trap();
    if (inflated.size() != rawLength) __builtin_trap();
    if (crc32(0, inflated.data(), static_cast<uInt>(inflated.size())) != crc) __builtin_trap();
    return 0;
}
