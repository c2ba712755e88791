// The ELF and image segment walks on any bytes: every segment handed to the
// callback lies inside the data.
#include <cstddef>
#include <cstdint>

#include "image/segments.h"

using namespace tamblor;

namespace {

struct Bounds {
    const std::uint8_t* begin;
    const std::uint8_t* end;
    std::uint8_t sum = 0;
};

bool touch(void* user, FileArg& segment) {
    auto* bounds = static_cast<Bounds*>(user);
    if (segment.data < bounds->begin || segment.length > static_cast<std::size_t>(bounds->end - segment.data))
        __builtin_trap();
    for (std::uint32_t i = 0; i < segment.length; ++i) bounds->sum ^= segment.data[i];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    FileArg file;
    fileArgOverMemory(file, data, static_cast<std::uint32_t>(size), 0);
    Bounds bounds{data, data + size};
    std::uint32_t entry = 0;
    unsigned bad = 0;
    // The walks print one line when they refuse a file; ask first to keep the
    // fuzzer's output quiet, and check that a file asked about is walked alike.
    if (isElfFile(file.data, file.length) && elfLayoutProblem(file) == nullptr) {
        if (!walkElfSegments(file, touch, &bounds, &entry)) __builtin_trap();
    }
    if (imageLayoutProblem(file, bad) == nullptr) {
        if (!walkImageSegments(file, touch, &bounds, &entry)) __builtin_trap();
    }
    return 0;
}
