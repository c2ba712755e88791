// Names for the addresses in a chip's panic and backtrace lines: the function
// from the application's ELF symbols, and the file and line from the
// toolchain's addr2line where one for the ELF's machine is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf_symbols.h"

namespace tamblor {

struct AddressNotes {
    std::string elfPath;
    ElfSymbols symbols;
    std::string addr2line;  // the program to ask; empty when none is installed
};

// The ELF file read and its addr2line looked up; a file that cannot be read
// or is no ELF ends the program.
AddressNotes loadAddressNotes(const char* elfPath);

// A line that names code addresses: a backtrace or a register dump's PC, MEPC, RA, epc1.
bool isPanicLine(std::string_view line);

// The code addresses of a panic line, in order: "0x" and eight hex digits each.
std::vector<std::uint32_t> lineAddresses(std::string_view line);

// One note per address of a panic line that lies in a function, e.g.
// "0x400d1234: app_main at main.c:12"; none for other lines.
std::vector<std::string> annotateLine(const AddressNotes& notes, std::string_view line);

}  // namespace tamblor
