#include "image/sdk_descriptor.h"

#include <algorithm>
#include <string_view>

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

constexpr std::string_view kEspToolchain = "crosstool-NG esp-";
constexpr unsigned kFirstYearName = 2000;  // "esp-2020r1": a year, not a GCC version
constexpr unsigned kSdkBeforeGccNames = 4;
constexpr unsigned kSdkOfGccNames = 5;

}  // namespace

unsigned toolchainSdkVersion(std::span<const std::uint8_t> comment) {
    std::string_view text(reinterpret_cast<const char*>(comment.data()), comment.size());
    unsigned version = 0;
    for (std::size_t at = text.find(kEspToolchain); at != std::string_view::npos;
         at = text.find(kEspToolchain, at + 1)) {
        std::size_t i = at + kEspToolchain.size();
        unsigned number = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < kFirstYearName; ++i)
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (i == at + kEspToolchain.size()) continue;
        version = std::max(version, number >= kFirstYearName ? kSdkBeforeGccNames : kSdkOfGccNames);
    }
    return version;
}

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
