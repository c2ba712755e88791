// An ELF executable into the firmware image the chip's SDK builds from it,
// natively: the extended header, the loadable sections as segments in the
// SDK's order, flash-mapped ones on their MMU page, the checksum and the
// appended SHA-256.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamblor {

struct ImageSettings {
    std::uint8_t chip = 0;                // image chip id, not the ESP8266
    std::uint8_t flashMode = 0;           // header byte 2
    std::uint8_t flashSizeFrequency = 0;  // header byte 3
};

struct ElfConversion {
    std::vector<std::uint8_t> image;
    std::string problem;  // why the ELF file cannot be converted; empty when it was
};

// "ESP32S2" for image chip id 2.
std::string chipLabel(std::uint8_t chip);

// True for the chips whose ELF files are converted natively.
bool convertsNatively(std::uint8_t chip);

[[nodiscard]] ElfConversion convertElf(std::span<const std::uint8_t> elf, const ImageSettings& settings);

}  // namespace tamblor
