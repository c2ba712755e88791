// A chip behind the fake registers of a HAL under test, on one clock: the host's bytes arrive at
// the line rate into the UART's 128-byte RX FIFO (what finds it full is lost and counted), and
// the SPI flash controller starts erases and page programs after which the flash reads busy for
// the datasheet's time. Every register access takes a little time, a ROM delay its own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace haltest {

struct FakeLine {
    static constexpr uint64_t kAccessNs = 100;  // one register access with its loop around it
    static constexpr size_t kFifoBytes = 128;
    static constexpr uint64_t kSectorEraseNs = 45'000'000, kBlockEraseNs = 150'000'000, kPageProgramNs = 700'000;

    uint32_t uartBase, spiBase, rdStatusOffset;
    uint64_t byteNs = 5000;  // 10 bits at 2 Mbaud
    uint64_t nowNs = 0, lineStartNs = 0, busyUntilNs = 0;
    std::vector<uint8_t> stream;  // what the host sends, from lineStartNs on
    size_t arrived = 0, lost = 0;
    std::deque<uint8_t> fifo;
    std::map<uint32_t, uint32_t> regs;
    bool writeEnabled = false;
    unsigned erases = 0, programs = 0, wipPolls = 0;

    void advance(uint64_t ns)
    {
        nowNs += ns;
        for (; arrived < stream.size() && lineStartNs + (arrived + 1) * byteNs <= nowNs; arrived++) {
            if (fifo.size() < kFifoBytes)
                fifo.push_back(stream[arrived]);
            else
                lost++;
        }
    }

    bool takeFifo(uint8_t &b)
    {
        if (fifo.empty())
            return false;
        b = fifo.front();
        fifo.pop_front();
        return true;
    }

    volatile uint32_t *access(uint32_t addr)
    {
        advance(kAccessNs);
        uint32_t &r = regs[addr];
        if (addr == uartBase + 0x1C) {
            r = uint32_t(fifo.size());
        } else if (addr == uartBase) {
            uint8_t b = 0;
            r = takeFifo(b) ? b : 0;
        } else if (addr == spiBase && r != 0) {
            run(r);
            r = 0;
        }
        return &r;
    }

private:
    void run(uint32_t cmd)
    {
        const bool busy = nowNs < busyUntilNs;
        if (cmd & (1u << 27)) {
            regs[spiBase + rdStatusOffset] = busy ? 1u : 0u;
            wipPolls += busy;
        }
        if (busy)
            return;
        if (cmd & (1u << 30))
            writeEnabled = true;
        const uint64_t work = (cmd & (1u << 24))   ? kSectorEraseNs
                              : (cmd & (1u << 23)) ? kBlockEraseNs
                              : (cmd & (1u << 25)) ? kPageProgramNs * ((regs[spiBase + 4] >> 24) + 11) / 267
                                                   : 0;
        if (work && writeEnabled) {
            ((cmd & (1u << 25)) ? programs : erases)++;
            busyUntilNs = nowNs + work;
            writeEnabled = false;
        }
    }
};

}  // namespace haltest
