// The Xtensa toolchain programs that elf2image runs on the input ELF file:
// nm for the symbols, readelf for the entry address, objcopy for a section's
// raw bytes. Each is started without a shell; the path goes as one argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/tool_output.h"

namespace tamblor {

enum class ElfTool { SymbolLister, HeaderReader, SectionCopier };

// True when XTENSA_CORE is "lx106": the vendor's xt-* tool names.
bool useXtTools();
const char* elfToolName(ElfTool tool, bool xtTools);

struct ElfTools {
    const char* elfPath = nullptr;  // borrowed: the -i value
    std::vector<SymbolEntry> symbols;
    bool symbolsLoaded = false;
};

// Each operation that starts a tool ends the program when the tool cannot be
// started or ends with a non-zero exit code.

// Lists the symbols once, warning about each undefined one.
void loadSymbols(ElfTools& tools);

// The value of the first symbol of that name; kNoAddress when there is none.
std::uint32_t findSymbol(ElfTools& tools, const char* name);

// The ELF header's entry address; kNoAddress when the report gives none.
std::uint32_t readEntryPoint(const ElfTools& tools);

// The section's raw bytes, copied out through a temporary file that is
// removed afterwards; empty when the file has no such section.
std::vector<std::uint8_t> extractSection(const ElfTools& tools, const char* section);

}  // namespace tamblor
