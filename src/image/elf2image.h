// elf2image: an ESP8266 ELF executable into the two files written to flash,
// a firmware image of its .text, .data and .rodata sections and the raw bytes
// of its flash-mapped code (.irom0.text), named "<base>@<hex offset>.bin".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/options.h"
#include "image/elf_convert.h"

namespace tamblor {

constexpr std::uint32_t kIromBase = 0x40200000;  // flash offset 0 as the ESP8266 maps it for execution

// Header byte 3: flash size code (high nibble) and frequency code (low) for
// the -fs and -ff indexes. The ESP8266's size codes differ from the ESP32
// family's; an index not in its list gives 15. Without -fs the size code is 0
// on every chip, as the vendor's own tools leave it.
std::uint8_t flashSizeFrequencyByte(std::optional<std::uint8_t> sizeIndex, std::uint8_t frequencyIndex,
                                    std::uint8_t chip);

// The -o value, or the -i value followed by "-".
std::string elfOutputBase(const CommandOptions& options);
std::string elfOutputName(const std::string& base, std::uint32_t offset);

// The header settings of a native conversion for the chip from -fm, -fs and
// -ff. Fatal when the chip has no such flash frequency.
ImageSettings nativeImageSettings(const CommandOptions& options, std::uint8_t chip);

struct FileArg;

// Replaces an ELF file argument's bytes with its image for the chip, so that
// it is written or compared as that image at the argument's address. False,
// with one line, when it has no address or cannot be converted.
[[nodiscard]] bool convertElfArg(FileArg& file, const ImageSettings& settings);

// Converts the -i file. Every failure ends the program; true otherwise.
[[nodiscard]] bool runElf2Image(const CommandOptions& options);

}  // namespace tamblor
