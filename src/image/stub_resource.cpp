/*
 * Finds a stub image by id. A folder named in the environment wins outright: a file absent there
 * gives an empty image and never falls back to the built-in resource.
 */
#include "image/stub_resource.h"

#include <cstdlib>
#include <string>

#include "image/file_io.h"
#include "platform/platform.h"

namespace tamblor {

namespace {

std::vector<std::uint8_t> stubFromFolder(const std::string& folder, std::uint8_t stubId) {
    std::string path = folder + "/stub_" + std::to_string(stubId) + ".bin";
    // One byte beyond the limit is requested, so an oversized file exceeds 0x40000 and is refused
    // instead of passing as a truncated image.
    FileRead file = readFileStart(path.c_str(), kMaxStubFileSize + 1);
    if (!file.opened || file.failed || file.size > kMaxStubFileSize) return {};
    return std::move(file.bytes);
}

}  // namespace

std::span<const std::uint8_t> loadStubResource(std::uint8_t stubId) { return platform::rawResource(stubId); }

std::vector<std::uint8_t> loadStubImage(std::uint8_t stubId) {
    if (const char* folder = std::getenv(kStubDirVariable); folder != nullptr && *folder != '\0')
        return stubFromFolder(folder, stubId);
    std::span<const std::uint8_t> resource = loadStubResource(stubId);
    return {resource.begin(), resource.end()};
}

}  // namespace tamblor
