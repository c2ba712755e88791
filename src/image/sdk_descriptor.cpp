#include "image/sdk_descriptor.h"

#include "image/bytes.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kAppDescriptorMagic = 0xABCD5432;
constexpr std::size_t kAppDescriptorVersion = 0x70;  // the SDK version text, 32 bytes
constexpr std::uint8_t kBootloaderDescriptorMagic = 0x50;
constexpr std::size_t kBootloaderDescriptorVersion = 8;
constexpr std::size_t kVersionTextSize = 32;

// "v5.2.2" gives 5; anything else 0.
unsigned majorVersion(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (bytes.size() < at + kVersionTextSize || bytes[at] != 'v') return 0;
    unsigned major = 0;
    std::size_t i = at + 1;
    for (; i < at + kVersionTextSize && bytes[i] >= '0' && bytes[i] <= '9' && major < 1000; ++i)
        major = major * 10 + (bytes[i] - '0');
    return i > at + 1 && (bytes[i] == '.' || bytes[i] == '-' || bytes[i] == 0) ? major : 0;
}

}  // namespace

bool isAppDescriptor(std::span<const std::uint8_t> sectionStart) {
    return sectionStart.size() >= kAppDescriptorElfDigest + 32 && readLe32(sectionStart.data()) == kAppDescriptorMagic;
}

unsigned descriptorSdkVersion(std::span<const std::uint8_t> sectionStart) {
    if (isAppDescriptor(sectionStart)) return majorVersion(sectionStart, kAppDescriptorVersion);
    if (!sectionStart.empty() && sectionStart[0] == kBootloaderDescriptorMagic)
        return majorVersion(sectionStart, kBootloaderDescriptorVersion);
    return 0;
}

}  // namespace tamblor
