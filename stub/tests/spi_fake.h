// The flash controller for stub images run without the chip simulator: the commands the
// stubs start through its registers (write enable, sector and block erase, page program from the
// data registers, read status) carried out at once on a byte array; every other register keeps
// what was written. Commands without write enable are ignored, as the flash part would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace stubtest {

struct SpiLayout {
    uint32_t base, rdStatusOffset;
    uint32_t w0Offset;  // 0: page programs go through the ROM
};

inline SpiLayout spiLayout(uint8_t stubId)
{
    switch (stubId) {
    case 66: return {0x60000200, 0x10, 0x40};
    case 32: return {0x3FF42000, 0x10, 0x80};
    case 2: return {0x3F402000, 0x2C, 0};
    case 13:
    case 16: return {0x60003000, 0x2C, 0};
    case 18: return {0x5008D000, 0x2C, 0};
    default: return {0x60002000, 0x2C, 0};  // S3, C3, C2
    }
}

struct SpiFake {
    std::vector<uint8_t> &flash;
    SpiLayout layout;
    std::map<uint32_t, uint32_t> regs;
    bool writeEnabled = false;
    unsigned erases = 0, programs = 0;

    uint32_t read(uint32_t addr) const
    {
        auto it = regs.find(addr);
        return it == regs.end() ? 0 : it->second;
    }

    void write(uint32_t addr, uint32_t value)
    {
        regs[addr] = value;
        if (addr == layout.base && value != 0)
            run(value);
    }

private:
    void run(uint32_t cmd)
    {
        const uint32_t a = read(layout.base + 4) & 0xFFFFFF;
        if (cmd & (1u << 27))
            regs[layout.base + layout.rdStatusOffset] = writeEnabled ? 2u : 0u;
        if (cmd & (1u << 30))
            writeEnabled = true;
        if (writeEnabled && (cmd & ((1u << 24) | (1u << 23)))) {
            const uint32_t size = (cmd & (1u << 24)) ? 0x1000 : 0x10000, at = a & ~(size - 1);
            if (at + size <= flash.size())
                std::fill(flash.begin() + at, flash.begin() + at + size, 0xFF);
            erases++;
            writeEnabled = false;
        }
        if (writeEnabled && (cmd & (1u << 25)) && layout.w0Offset) {
            const uint32_t n = read(layout.base + 4) >> 24;
            for (uint32_t i = 0; i < n && i < 64; i++) {
                const uint32_t at = (a & ~0xFFu) | ((a + i) & 0xFFu);
                if (at < flash.size())
                    flash[at] &= uint8_t(read(layout.base + layout.w0Offset + (i & ~3u)) >> 8 * (i & 3));
            }
            programs++;
            writeEnabled = false;
        }
        regs[layout.base] = 0;
    }
};

}  // namespace stubtest
