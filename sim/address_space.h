// What READ_REG, WRITE_REG and the RAM downloads reach: the chip's RAM (kept
// sparse), its identification and peripheral registers, and which addresses
// exist at all. A load from an address that does not exist crashes a chip.
#pragma once

#include "bytes.h"
#include "chip_family.h"
#include "efuse.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace tamblor::sim {

class AddressSpace {
public:
    AddressSpace(const FamilyInfo& info, const RegisterValues& registers);

    // An aligned word that the chip maps.
    bool readable(std::uint32_t address) const;
    // The whole range lies in one RAM region.
    bool inRam(std::uint32_t address, std::uint32_t length) const;
    // Some of the range is RAM the ROM loader uses itself.
    bool romUses(AddressRange range) const;

    std::uint32_t read(std::uint32_t address) const;
    // Stores (old & ~mask) | (value & mask). Bytes of RAM the ROM uses keep the ROM's contents.
    void write(std::uint32_t address, std::uint32_t value, std::uint32_t mask);
    void writeRam(std::uint32_t address, ByteView data);
    // RAM loses its contents on a reset; registers keep their values.
    void clearRam() { pages_.clear(); }

private:
    static constexpr std::uint32_t PageSize = 4096;
    using Page = std::array<std::uint8_t, PageSize>;

    std::uint8_t ramByte(std::uint32_t address) const;
    void setRamByte(std::uint32_t address, std::uint8_t value);

    const FamilyInfo& info_;
    std::unordered_map<std::uint32_t, std::uint32_t> registers_;
    std::unordered_map<std::uint32_t, Page> pages_;
};

}  // namespace tamblor::sim
