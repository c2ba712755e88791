// Layout of the compiled-in string tables that the build generates from
// res/messages.tsv (the same blocks the Windows build keeps as resources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamblor::posix {

struct StringBlock {
    unsigned number;             // (id >> 4) + 1; 0 ends a table
    const std::uint16_t* words;  // 16 counted entries
    std::size_t length;          // number of words
};

extern const StringBlock catalogue_en[];
extern const StringBlock catalogue_de[];

}  // namespace tamblor::posix
