// Reading what the toolchain's programs print: nm's symbol listing and the
// entry point line of readelf's header report. Pure text work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor {

constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;  // no such symbol, no entry point

struct SymbolEntry {
    std::string name;
    std::uint32_t value = 0;
};

struct SymbolListing {
    std::vector<SymbolEntry> symbols;    // defined symbols, in listing order
    std::vector<std::string> undefined;  // names listed as undefined ("U")
};

// nm's default listing: "value type name" for a defined symbol, "U name" for
// an undefined one. Other lines (weak undefined, headers, blanks) are skipped.
SymbolListing parseSymbolListing(std::string_view text);

// The hexadecimal address of the first "Entry point address:" line of
// `readelf -h`; kNoAddress when there is none.
std::uint32_t parseEntryPoint(std::string_view text);

}  // namespace tamblor
