/*
 * Turns lines of a chip's output into notes that name the functions their addresses lie in.
 * loadAddressNotes comes first: it reads the ELF file, keeps its function symbols and picks an
 * addr2line by trying to run it. annotateLine then takes a line through isPanicLine, lineAddresses
 * and the symbol lookup, and starts addr2line only if an address lies in a known function and a
 * program was found. The answers are matched to the addresses by position, so both lists keep the
 * same order.
 */
#include "image/address_notes.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "base/console.h"
#include "base/messages.h"
#include "image/file_io.h"
#include "platform/process.h"

namespace tamblor {

namespace {

constexpr std::uint64_t kLargestElf = 256u << 20;
constexpr std::size_t kHexDigits = 8;

struct Addr2Lines {
    std::uint16_t machine;
    std::array<const char*, 5> programs;  // tried in order; nullptr ends the list
};

constexpr Addr2Lines kAddr2Lines[] = {
    {.machine = kElfMachineXtensa,
     .programs = {"xtensa-esp-elf-addr2line", "xtensa-esp32-elf-addr2line", "xtensa-esp32s3-elf-addr2line",
                  "xtensa-lx106-elf-addr2line", nullptr}},
    {.machine = kElfMachineRiscv,
     .programs = {"riscv32-esp-elf-addr2line", "riscv64-unknown-elf-addr2line", "riscv32-unknown-elf-addr2line",
                  nullptr, nullptr}},
};

// The register names of the panic dumps whose values are code addresses.
constexpr std::string_view kCodeRegisters[] = {"PC", "MEPC", "RA", "epc1"};
constexpr std::string_view kBacktraceMarker = "Backtrace:";

// Returns the first program of the machine's list that runs with --version and exits with 0. A
// machine without an entry, or with none of its programs working, gives the empty string, which
// annotateLine takes as a sign to leave out file and line.
std::string findAddr2line(std::uint16_t machine) {
    for (const Addr2Lines& entry : kAddr2Lines) {
        if (entry.machine != machine) continue;
        for (const char* program : entry.programs) {
            if (program == nullptr) break;
            if (platform::runProcess({program, "--version"}).exitCode == 0) return program;
        }
    }
    return {};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast is needed because isalnum is undefined for negative values, and a byte above 0x7F is
// negative where char is signed.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// `name` as a word of its own, then spaces and ':' or '='.
bool namesRegister(std::string_view line, std::string_view name) {
    for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        // In "MEPC : 0x42001234" the "PC" follows an E and is passed over; the line still counts,
        // through the name "MEPC".
        if (at > 0 && isWordChar(line[at - 1])) continue;
        std::size_t next = at + name.size();
        while (next < line.size() && line[next] == ' ') ++next;
        if (next < line.size() && (line[next] == ':' || line[next] == '=')) return true;
    }
    return false;
}

// file:line for each address, in order; "??" where addr2line does not know.
std::vector<std::string> sourceLines(const AddressNotes& notes, const std::vector<std::uint32_t>& addresses) {
    // One run is given all the addresses, so that the program starts once for a line and not once
    // for each address.
    std::vector<std::string> argv{notes.addr2line, "-e", notes.elfPath};
    for (std::uint32_t address : addresses) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(address));
        argv.emplace_back(text);
    }
    platform::ProcessResult run = platform::runProcess(argv);
    std::vector<std::string> lines;
    // No lines on failure: the notes then keep the function names alone.
    if (run.exitCode != 0) return lines;
    std::size_t start = 0;
    for (std::size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.output.substr(start, end - start));
    return lines;
}

bool knownSource(const std::string& place) { return !place.empty() && place.rfind("??", 0) != 0; }

}  // namespace

AddressNotes loadAddressNotes(const char* elfPath) {
    FileRead read = readFileStart(elfPath, kAnySize, kLargestElf);
    if (!read.opened || read.failed || read.tooLarge) fatalMsg(msg::MonitorElfUnreadable, elfPath);
    ElfRead elf = readElf(read.bytes);
    if (elf.problem != nullptr) fatalMsg(msg::MonitorNoElf, elfPath, elf.problem);
    AddressNotes notes{elfPath, functionSymbols(read.bytes, elf.elf), {}};
    // Filled in after the symbols, since the choice of program depends on the machine they were
    // read for.
    notes.addr2line = findAddr2line(notes.symbols.machine);
    return notes;
}

bool isPanicLine(std::string_view line) {
    if (line.find(kBacktraceMarker) != std::string_view::npos) return true;
    for (std::string_view name : kCodeRegisters)
        if (namesRegister(line, name)) return true;
    return false;
}

std::vector<std::uint32_t> lineAddresses(std::string_view line) {
    std::vector<std::uint32_t> addresses;
    // The search goes on right behind this "0x" and not behind its digits, so the address in
    // "0x0x400d1234" is still found.
    for (std::size_t at = line.find("0x"); at != std::string_view::npos; at = line.find("0x", at + 2)) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        // Stopping at eight digits keeps the value within 32 bits.
        while (digits < kHexDigits && at + 2 + digits < line.size()) {
            const int digit = hexDigit(line[at + 2 + digits]);
            if (digit < 0) break;
            value = value << 4 | static_cast<std::uint32_t>(digit);
            ++digits;
        }
        const std::size_t end = at + 2 + digits;
        // "0x400d1234:0x3ffb5e70" gives both values, as ':' is no word character. "0x400d12345"
        // gives none: its ninth digit shows that the number is longer.
        if (digits == kHexDigits && (end == line.size() || !isWordChar(line[end]))) addresses.push_back(value);
    }
    return addresses;
}

std::vector<std::string> annotateLine(const AddressNotes& notes, std::string_view line) {
    std::vector<std::string> result;
    if (!isPanicLine(line)) return result;
    std::vector<std::uint32_t> addresses;
    std::vector<const ElfFunction*> functions;
    for (std::uint32_t address : lineAddresses(line)) {
        // Values outside the known functions drop out here, such as the stack pointer behind each
        // ':' in an Xtensa backtrace. The two vectors grow together, so one index serves both.
        if (const ElfFunction* f = functionAt(notes.symbols, address)) {
            addresses.push_back(address);
            functions.push_back(f);
        }
    }
    if (addresses.empty()) return result;
    std::vector<std::string> places;
    if (!notes.addr2line.empty()) places = sourceLines(notes, addresses);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x: ", static_cast<unsigned>(addresses[i]));
        std::string note = text + functions[i]->name;
        // places may be empty or shorter than addresses, when there is no program or its run
        // failed; the note then ends with the function's name.
        if (i < places.size() && knownSource(places[i])) note += " at " + places[i];
        result.push_back(std::move(note));
    }
    return result;
}

}  // namespace tamblor
