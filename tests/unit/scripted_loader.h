// A scripted ROM loader behind a FakePort: it answers SYNC, GET_SECURITY_INFO,
// register and RAM requests from a register map, at its own line rate.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "fake_port.h"

namespace tamblor::test {

struct ScriptedLoader {
    std::uint32_t rate = 115200;   // answers only while the port is set to this rate
    std::uint8_t trailer = 4;      // status trailer bytes it sends
    bool stub = false;             // answers SYNC with value 0
    bool followsHostRate = false;  // an ESP8266 loader detects the rate by itself
    // Its UART divider written: none (it follows the host's new rate too), stays at the rate it
    // had, or goes deaf.
    enum class DividerWrite { Followed, Ignored, Deafens } dividerWrite = DividerWrite::Followed;
    std::optional<std::uint32_t> securityChipId;  // no value: the request fails
    std::size_t securityInfoLength = 16;          // payload bytes before the trailer
    std::map<std::uint32_t, std::uint32_t> registers;
    bool answerChangeBaud = true;
    bool syncAfterChange = true;    // answers at a new rate
    unsigned extraSyncReplies = 0;  // further SYNC replies, as a ROM sends them
    std::vector<Bytes> requests;    // decoded request packets
    // The last flash write as a stub takes it: SPI_FLASH_MD5 of its range
    // answers the digest of the data (inflated first for a deflate write).
    std::uint32_t flashAddress = 0, flashSize = 0;
    bool flashDeflate = false;
    Bytes flashData;
    bool flashDamaged = false;    // one bit of it lands wrong
    unsigned badBeginEchoes = 0;  // begin replies whose echo does not match the request

    void attach(FakePort& port);

    static ScriptedLoader esp32();
    static ScriptedLoader esp8266();
};

// A link with an ESP32's loader behind its port, the ground of the link and
// target tests.
struct LinkedChip : testing::Test {
    FakePort port;
    ScriptedLoader chip = ScriptedLoader::esp32();
    TargetLink link;
    void SetUp() override {
        port.attachTo(link);
        chip.attach(port);
    }
};

}  // namespace tamblor::test
