// A scripted ROM loader behind a FakePort: it answers SYNC, GET_SECURITY_INFO,
// register and RAM requests from a register map, at its own line rate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "fake_port.h"

namespace tamblor::test {

struct FakeChip {
    std::uint32_t rate = 115200;     // answers only while the port is set to this rate
    std::uint8_t trailer = 4;        // status trailer bytes it sends
    bool stub = false;               // answers SYNC with value 0
    bool followsHostRate = false;    // an ESP8266 loader detects the rate by itself
    std::optional<std::uint32_t> securityChipId;  // no value: the request fails
    std::size_t securityInfoLength = 16;  // payload bytes before the trailer
    std::map<std::uint32_t, std::uint32_t> registers;
    bool answerChangeBaud = true;
    bool syncAfterChange = true;    // answers at a new rate
    unsigned extraSyncReplies = 0;  // further SYNC replies, as a ROM sends them
    std::vector<Bytes> requests;    // decoded request packets
    // Flash contents by start address: SPI_FLASH_MD5 of a range from one of
    // them gets their digest, as the stub sends it.
    std::map<std::uint32_t, Bytes> flash;

    void attach(FakePort& port);

    static FakeChip esp32();
    static FakeChip esp8266();
};

}  // namespace tamblor::test
