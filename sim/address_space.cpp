/*
 * Models a chip's memory as two stores: a map of register words and RAM pages created on first
 * write. The register map is consulted first, so an address found there never reaches RAM. RAM is
 * handled byte by byte, and words are put together from it in little-endian order.
 */
#include "address_space.h"

namespace tamblor::sim {
namespace {

bool inAny(std::span<const AddressRange> ranges, std::uint32_t address) {
    for (const AddressRange& r : ranges)
        if (r.contains(address)) return true;
    return false;
}

}  // namespace

// The family description is kept by reference and must outlive this object, while the register
// values are copied.
AddressSpace::AddressSpace(const FamilyInfo& info, const RegisterValues& registers) : info_(info) {
    for (const auto& [address, value] : registers) registers_[address] = value;
}

bool AddressSpace::readable(std::uint32_t address) const {
    if (address % 4 != 0) return false;
    return registers_.count(address) != 0 || inAny(info_.ram, address) || inAny(info_.mapped, address);
}

bool AddressSpace::inRam(std::uint32_t address, std::uint32_t length) const {
    // Comparing the length with the room left in the region avoids address + length, which could
    // wrap around at 32 bits.
    for (const AddressRange& r : info_.ram)
        if (r.contains(address) && length <= r.end - address) return true;
    return false;
}

bool AddressSpace::romUses(AddressRange range) const {
    // Ranges exclude their end, so two that merely touch do not overlap.
    for (const AddressRange& r : info_.romRam)
        if (range.start < r.end && r.start < range.end) return true;
    return false;
}

std::uint8_t AddressSpace::ramByte(std::uint32_t address) const {
    const auto page = pages_.find(address / PageSize);
    return page == pages_.end() ? 0 : page->second[address % PageSize];
}

void AddressSpace::setRamByte(std::uint32_t address, std::uint8_t value) {
    // The ROM's own use overwrites it at once; unwritten RAM reads 0 here.
    if (inAny(info_.romRam, address)) return;
    auto [page, fresh] = pages_.try_emplace(address / PageSize);
    // A new page is cleared so that its other bytes read as 0, like those of a page that does not
    // exist.
    if (fresh) page->second.fill(0);
    page->second[address % PageSize] = value;
}

std::uint32_t AddressSpace::read(std::uint32_t address) const {
    if (const auto reg = registers_.find(address); reg != registers_.end()) return reg->second;
    if (!inAny(info_.ram, address)) return 0;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value |= std::uint32_t(ramByte(address + i)) << (8 * i);
    return value;
}

// Merges with the current word first: 0xAABBCCDD written with 0x11223344 under mask 0xFFFF becomes
// 0xAABB3344. An address outside RAM gets a register entry, which later reads return.
void AddressSpace::write(std::uint32_t address, std::uint32_t value, std::uint32_t mask) {
    const std::uint32_t merged = (read(address) & ~mask) | (value & mask);
    if (registers_.count(address) == 0 && inAny(info_.ram, address)) {
        for (std::uint32_t i = 0; i < 4; ++i) setRamByte(address + i, std::uint8_t(merged >> (8 * i)));
        return;
    }
    registers_[address] = merged;
}

void AddressSpace::writeRam(std::uint32_t address, ByteView data) {
    for (std::size_t i = 0; i < data.size(); ++i) setRamByte(address + std::uint32_t(i), data[i]);
}

}  // namespace tamblor::sim
