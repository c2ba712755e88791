// What the vendor's SDK (ESP-IDF) leaves in an ELF file for its image tool:
// the application's descriptor, which gets the ELF file's SHA-256, and the
// SDK version of the descriptors and of the compiler, which decides the
// layout of the image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

// The offset of the ELF file's SHA-256 in the application descriptor.
constexpr std::uint32_t kAppDescriptorElfDigest = 0x90;

bool isAppDescriptor(std::span<const std::uint8_t> sectionStart);

// The SDK's major version named by an application or bootloader descriptor
// at the start of a section; 0 when the bytes hold neither.
unsigned descriptorSdkVersion(std::span<const std::uint8_t> sectionStart);

// The SDK generation the compiler named in the ELF file's .comment section
// belongs to: Espressif's toolchains of SDK 5 on are named by their GCC
// version ("esp-12.2.0_20230208"), those before by year ("esp-2021r2"). 0
// when no such compiler is named.
unsigned toolchainSdkVersion(std::span<const std::uint8_t> comment);

// The first SDK version whose image tool merges adjacent sections and writes
// the chip's highest supported revision into the header.
constexpr unsigned kSdkMergingVersion = 5;

}  // namespace tamblor
