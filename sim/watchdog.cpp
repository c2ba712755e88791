/*
 * Maps a chip family to the addresses, bits and start value of its watchdog. The bit constants are
 * shared by the rows of the ESP32 families, while the ESP8266 row spells out its own. Nothing here
 * touches a register or keeps state: rtcWatchdog scans the constant table and hands back the
 * matching row's registers, leaving the caller to act on them.
 */
#include "watchdog.h"

namespace tamblor::sim {
namespace {

constexpr std::uint32_t RtcEnable = 1u << 31;
// The same bit as RtcEnable, but kept apart because it is written to the feed register rather than
// config0.
constexpr std::uint32_t RtcFeed = 1u << 31;
constexpr std::uint32_t Stage0ResetSystem = 3u << 28;
// Bit 31 plus bits 28 and 29: 0x80000000 | 0x30000000 = 0xB0000000, given as romConfig0 in every
// row but the ESP8266's.
constexpr std::uint32_t RtcLeftRunning = RtcEnable | Stage0ResetSystem;

// One row per family. Copy no offsets from a neighbour when adding one: Esp32C6 and Esp32H2 both
// have config0 at 0x600B1C00, yet feed is at 0x600B1C14 on the first and 0x600B1C18 on the second.
struct Entry {
    Family family;
    WatchdogRegisters registers;
};

// From the chips' register headers (RTC_CNTL_WDT*, LP_WDT_*; the ESP8266's WDT block).
constexpr Entry Watchdogs[] = {
    {.family = Family::Esp8266,
     .registers = {.config0 = 0x60000900,
                   .config1 = 0x60000904,
                   .feed = 0x60000914,
                   .wprotect = 0,
                   .enable = 1u << 0,
                   .feedValue = 0x73,
                   .romConfig0 = 1u << 0}},
    {.family = Family::Esp32,
     .registers = {.config0 = 0x3FF4808C,
                   .config1 = 0x3FF48090,
                   .feed = 0x3FF480A0,
                   .wprotect = 0x3FF480A4,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32S2,
     .registers = {.config0 = 0x3F408094,
                   .config1 = 0x3F408098,
                   .feed = 0x3F4080A8,
                   .wprotect = 0x3F4080AC,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32S3,
     .registers = {.config0 = 0x60008098,
                   .config1 = 0x6000809C,
                   .feed = 0x600080AC,
                   .wprotect = 0x600080B0,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32C3,
     .registers = {.config0 = 0x60008090,
                   .config1 = 0x60008094,
                   .feed = 0x600080A4,
                   .wprotect = 0x600080A8,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32C2,
     .registers = {.config0 = 0x60008084,
                   .config1 = 0x60008088,
                   .feed = 0x60008098,
                   .wprotect = 0x6000809C,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32C6,
     .registers = {.config0 = 0x600B1C00,
                   .config1 = 0x600B1C04,
                   .feed = 0x600B1C14,
                   .wprotect = 0x600B1C18,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32H2,
     .registers = {.config0 = 0x600B1C00,
                   .config1 = 0x600B1C04,
                   .feed = 0x600B1C18,
                   .wprotect = 0x600B1C1C,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
    {.family = Family::Esp32P4,
     .registers = {.config0 = 0x50116000,
                   .config1 = 0x50116004,
                   .feed = 0x50116014,
                   .wprotect = 0x50116018,
                   .enable = RtcEnable,
                   .feedValue = RtcFeed,
                   .romConfig0 = RtcLeftRunning}},
};

}  // namespace

// The first matching row wins, so a second row for the same family would never be seen. The result
// is a copy; a family without a row gives an empty optional, which callers must test before use.
std::optional<WatchdogRegisters> rtcWatchdog(Family family) {
    for (const Entry& e : Watchdogs)
        if (e.family == family) return e.registers;
    return std::nullopt;
}

}  // namespace tamblor::sim
