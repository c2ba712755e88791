#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace tamblor::platform {

// RT_STRING is 6 and RT_RCDATA 10; the W forms keep the lookup wide.
// Finds a resource of the program without naming a language, so that the
// system picks the user's interface language.
static std::span<const std::uint8_t> findResource(LPCWSTR type, unsigned id) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return {};
    return {static_cast<const std::uint8_t*>(bytes), SizeofResource(nullptr, found)};
}

std::span<const std::uint16_t> stringBlock(unsigned number) {
    std::span<const std::uint8_t> bytes = findResource(MAKEINTRESOURCEW(6), number);
    return {reinterpret_cast<const std::uint16_t*>(bytes.data()), bytes.size() / 2};
}

std::span<const std::uint8_t> rawResource(unsigned id) { return findResource(MAKEINTRESOURCEW(10), id); }

}  // namespace tamblor::platform
