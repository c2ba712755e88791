/*
 * Loads and saves the port choice and the last baud rate through the platform's settings store.
 * Window position, show command, port index and rate travel as one packed record, and the device
 * path is a value of its own beside it. Reading overlays the stored bytes on what the caller
 * passes in, so the caller must fill in its defaults first. Rates that plausibleBaud refuses are
 * dropped on reading.
 */
#include "settings/settings.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/settings_store.h"

namespace tamblor {

namespace {

using platform::SettingType;

constexpr const char* kMakerKey = "vorrel";
constexpr const char* kProgramKey = "vorrel/tamblor";
constexpr const char* kPortChoiceValue = "ComSel";
constexpr const char* kPortPathValue = "ComPath";  // a device path chosen instead of a COM number
constexpr const char* kLastBaudValue = "LastBaud";
constexpr const char* kDefaultValue = "";
constexpr std::size_t kPathLimit = 4096;

// This is only a view without the terminator; the string must outlive its use.
std::span<const std::uint8_t> textBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::array<std::uint8_t, kPortChoiceSize> encodePortChoice(const PortChoice& choice) {
    std::array<std::uint8_t, kPortChoiceSize> bytes{};
    // Going through unsigned keeps the bit pattern of a negative position: -2 is 0xFFFE and is
    // stored as FE FF.
    auto left = static_cast<std::uint16_t>(choice.left), top = static_cast<std::uint16_t>(choice.top);
    bytes[0] = static_cast<std::uint8_t>(left);
    bytes[1] = static_cast<std::uint8_t>(left >> 8);
    bytes[2] = static_cast<std::uint8_t>(top);
    bytes[3] = static_cast<std::uint8_t>(top >> 8);
    bytes[4] = choice.showCmd;
    bytes[5] = choice.portIndex;
    // Lowest byte first: 115200 is 0x0001C200 and is stored as 00 C2 01 00.
    for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<std::uint8_t>(choice.baud >> (8 * i));
    return bytes;
}

void overlayPortChoice(PortChoice& choice, const std::uint8_t* bytes, std::size_t length) {
    // Starting from the choice's own bytes lets a short value replace just the leading fields: six
    // stored bytes change everything but the rate.
    std::array<std::uint8_t, kPortChoiceSize> record = encodePortChoice(choice);
    std::memcpy(record.data(), bytes, length < kPortChoiceSize ? length : kPortChoiceSize);
    // The cast back to a signed type restores negative positions, 0xFFFE to -2.
    choice.left = static_cast<std::int16_t>(record[0] | (record[1] << 8));
    choice.top = static_cast<std::int16_t>(record[2] | (record[3] << 8));
    choice.showCmd = record[4];
    choice.portIndex = record[5];
    choice.baud = static_cast<std::uint32_t>(record[6]) | (static_cast<std::uint32_t>(record[7]) << 8) |
                  (static_cast<std::uint32_t>(record[8]) << 16) | (static_cast<std::uint32_t>(record[9]) << 24);
}

// The defaults have to be in place before the read, which leaves them alone when nothing usable is
// stored. Left and top are not set here.
void initPortChoice(PortChoice& choice, std::uint8_t portIndex, std::uint32_t baud) {
    choice.showCmd = 0;
    choice.portIndex = portIndex;
    choice.baud = baud;
    choice.portPath.clear();
    readPortChoice(choice);
}

void readPortChoice(PortChoice& choice) {
    auto stored = platform::readSetting(kProgramKey, kPortChoiceValue, SettingType::Binary, kPortChoiceSize);
    // A value longer than the record is not ours: the record keeps what it had.
    if (!stored || stored->size() > kPortChoiceSize) return;
    std::uint32_t baud = choice.baud;
    overlayPortChoice(choice, stored->data(), stored->size());
    if (!plausibleBaud(choice.baud)) choice.baud = baud;  // a damaged rate would fail every run
    // The path is looked at only after a usable record was found. A stored empty path clears
    // portPath, while one that is too long or holds a zero byte is ignored.
    auto path = platform::readSetting(kProgramKey, kPortPathValue, SettingType::Text, kPathLimit);
    if (path && path->size() <= kPathLimit && std::memchr(path->data(), 0, path->size()) == nullptr)
        choice.portPath.assign(path->begin(), path->end());
}

bool writePortChoice(const PortChoice& choice) {
    // Without the maker's key nothing is written at all; later failures are ignored.
    if (!platform::createSettingsKey(kMakerKey)) return false;
    if (std::string company = versionString("CompanyName"); !company.empty())
        (void)platform::writeSetting(kMakerKey, kDefaultValue, SettingType::Text, textBytes(company));
    if (platform::createSettingsKey(kProgramKey)) {
        if (std::string description = versionString("FileDescription"); !description.empty())
            (void)platform::writeSetting(kProgramKey, kDefaultValue, SettingType::Text, textBytes(description));
        std::array<std::uint8_t, kPortChoiceSize> record = encodePortChoice(choice);
        (void)platform::writeSetting(kProgramKey, kPortChoiceValue, SettingType::Binary, record);
        // Only a path chosen now, or an old one to clear: a COM-number choice adds no value.
        if (!choice.portPath.empty() || platform::readSetting(kProgramKey, kPortPathValue, SettingType::Text, 0))
            (void)platform::writeSetting(kProgramKey, kPortPathValue, SettingType::Text, textBytes(choice.portPath));
    }
    return true;
}

void readLastBaud(std::uint32_t& baud) {
    constexpr std::size_t kSize = 4;
    auto stored = platform::readSetting(kProgramKey, kLastBaudValue, SettingType::Number, kSize);
    if (!stored || stored->size() > kSize) return;
    std::uint8_t bytes[kSize];
    // The caller's rate fills the buffer first, so a shorter stored value replaces only the low
    // bytes: 00 C2 over 9600 (0x2580) gives 0xC200, or 49664.
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(baud >> (8 * i));
    std::memcpy(bytes, stored->data(), stored->size());
    std::uint32_t stored32 = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                             (static_cast<std::uint32_t>(bytes[2]) << 16) |
                             (static_cast<std::uint32_t>(bytes[3]) << 24);
    // The caller's rate changes only here, after the combined value has passed the check.
    if (plausibleBaud(stored32)) baud = stored32;
}

// Unlike writePortChoice, this also reports a failed write of the value itself.
bool writeLastBaud(std::uint32_t baud) {
    if (!platform::createSettingsKey(kProgramKey)) return false;
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(baud >> (8 * i));
    return platform::writeSetting(kProgramKey, kLastBaudValue, SettingType::Number, bytes);
}

}  // namespace tamblor
