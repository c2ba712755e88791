// A span of the emulated chip's address space: a RAM or ROM region, a peripheral block.
#pragma once

#include <cstdint>

namespace tamblor::stubemu {

struct AddressRange {
    std::uint32_t start;
    std::uint32_t size;
    // Written so that a range reaching the top of the address space does not wrap.
    bool contains(std::uint32_t a, std::uint32_t n = 1) const
    {
        return a >= start && n <= size && a - start <= size - n;
    }
};

}  // namespace tamblor::stubemu
