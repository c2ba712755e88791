// The options of one run and the command-line reader.
#pragma once

#include <cstdint>
#include <span>

namespace tamblor {

struct PortChoice;

constexpr std::uint32_t kDefaultMonitorBaud = 115200;  // the console rate of the SDKs' applications

constexpr std::uint8_t kNotInList = 0xFF;  // an -ff/-fm/-fs value not in its list (nor "keep")

struct CommandOptions {
    std::uint8_t chipImageId = 0;         // -c, image chip id of the chosen chip table row
    std::uint8_t flashMode = 0;           // -fm index ("qio" "qout" "dio" "dout")
    bool flashModeGiven = false;          // -fm was on the command line
    std::uint8_t flashSize = 0;           // -fs index ("1MB" "2MB" "4MB" "8MB")
    bool flashSizeGiven = false;          // -fs was on the command line
    std::uint8_t flashFrequency = 0;      // -ff index ("40M" "26M" "20M" "80M")
    bool flashFrequencyGiven = false;     // -ff was on the command line
    const char* flashModeText = nullptr;  // the -fm, -fs and -ff values as typed, for
    const char* flashSizeText = nullptr;  // the refusal of one not in its list
    const char* flashFrequencyText = nullptr;
    std::uint32_t entryAddress = 0;                   // reported by the segment loaders
    const char* inputPath = nullptr;                  // -i
    const char* outputPath = nullptr;                 // -o
    bool help = false;                                // -h, --help
    bool listPorts = false;                           // -p list
    bool startApp = false;                            // -r: the application runs after the action
    bool writeEverySector = false;                    // -fa: write_flash compares no sector with the flash first
    bool monitorAfter = false;                        // -m: the monitor follows the action
    std::uint32_t monitorBaud = kDefaultMonitorBaud;  // -mb
    bool monitorReset = true;                         // -nr clears it: the monitor leaves the chip as it runs
};

// The bytes of the -fs value at `index` in its list, "1MB" "2MB" "4MB" "8MB".
constexpr std::uint32_t flashSizeBytes(std::uint8_t index) { return (1u << 20) << index; }

// The arguments handed to an action: every word from its first argument on.
using ActionArgs = std::span<char* const>;

}  // namespace tamblor
