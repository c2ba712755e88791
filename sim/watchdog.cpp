/*
 * Looks up a chip family's watchdog registers in a constant table and returns them by value, so
 * the caller works on its own copy. A family without a row yields an empty optional, which the
 * caller has to test before using an address.
 */
#include "watchdog.h"

namespace tamblor::sim {
namespace {

constexpr std::uint32_t RtcEnable = 1u << 31;
// Same bit as RtcEnable, but for another register: this one is written to feed, while RtcEnable
// sits in config0.
constexpr std::uint32_t RtcFeed = 1u << 31;
constexpr std::uint32_t Stage0ResetSystem = 3u << 28;
// Works out to 0x80000000 | 0x30000000 = 0xB0000000, the romConfig0 value of the rows other than
// the ESP8266's.
constexpr std::uint32_t RtcLeftRunning = RtcEnable | Stage0ResetSystem;

struct Entry {
    Family family;
    WatchdogRegisters registers;
};

// From the chips' register headers (RTC_CNTL_WDT*, LP_WDT_*; the ESP8266's WDT block).
constexpr Entry Watchdogs[] = {
    {Family::Esp8266, {0x60000900, 0x60000904, 0x60000914, 0, 1u << 0, 0x73, 1u << 0}},
    {Family::Esp32, {0x3FF4808C, 0x3FF48090, 0x3FF480A0, 0x3FF480A4, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32S2, {0x3F408094, 0x3F408098, 0x3F4080A8, 0x3F4080AC, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32S3, {0x60008098, 0x6000809C, 0x600080AC, 0x600080B0, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32C3, {0x60008090, 0x60008094, 0x600080A4, 0x600080A8, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32C2, {0x60008084, 0x60008088, 0x60008098, 0x6000809C, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32C6, {0x600B1C00, 0x600B1C04, 0x600B1C14, 0x600B1C18, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32H2, {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C, RtcEnable, RtcFeed, RtcLeftRunning}},
    {Family::Esp32P4, {0x50116000, 0x50116004, 0x50116014, 0x50116018, RtcEnable, RtcFeed, RtcLeftRunning}},
};

}  // namespace

std::optional<WatchdogRegisters> rtcWatchdog(Family family) {
    for (const Entry& e : Watchdogs)
        if (e.family == family) return e.registers;
    return std::nullopt;
}

}  // namespace tamblor::sim
