// The remembered settings: the port choice ("ComSel", with the device path
// beside it) and the last working baud rate ("LastBaud"). Failures are silent:
// a missing or unreadable value leaves what the caller had.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "types/port_choice.h"

namespace tamblor {

constexpr std::size_t kPortChoiceSize = 10;  // the stored form of PortChoice

// The 10 stored bytes, little-endian: left, top, showCmd, portIndex, baud.
std::array<std::uint8_t, kPortChoiceSize> encodePortChoice(const PortChoice& choice);
// Overlays the leading `length` stored bytes (at most 10) on `choice`.
void overlayPortChoice(PortChoice& choice, const std::uint8_t* bytes, std::size_t length);

// No stored position, the given port and rate, then whatever is stored.
void initPortChoice(PortChoice& choice, std::uint8_t portIndex, std::uint32_t baud);
void readPortChoice(PortChoice& choice);
// Stores the record and stamps the keys with the maker and the description;
// false only when the maker's key cannot be created.
[[nodiscard]] bool writePortChoice(const PortChoice& choice);

void readLastBaud(std::uint32_t& baud);
[[nodiscard]] bool writeLastBaud(std::uint32_t baud);

// A string of the program's version information in the user's language
// ("CompanyName", "FileDescription", ...); empty when there is none.
std::string versionString(const char* name);

}  // namespace tamblor
