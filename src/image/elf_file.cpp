/*
 * Turns the bytes of a 32-bit ELF file into lists of program and section headers, checking the
 * ranges it reads against the file size. readElf runs its steps in order, the header check, the
 * program headers, then the sections, and stops at the first that gives a problem text. Those
 * texts are string literals that nobody frees, and nullptr means the step passed. readElfPrograms
 * can also be called alone, so it checks the header length itself.
 */
#include "image/elf_file.h"

#include "image/bytes.h"

namespace tamblor {

namespace {

// ELF32 header fields (the ELF standard's Elf32_Ehdr).
constexpr std::size_t kIdentClass = 4;
constexpr std::size_t kIdentData = 5;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kDataLittleEndian = 1;
constexpr std::size_t kMachine = 18;
constexpr std::size_t kEntry = 24;
constexpr std::size_t kPhoff = 28;
constexpr std::size_t kShoff = 32;
constexpr std::size_t kPhentsize = 42;
constexpr std::size_t kPhnum = 44;
constexpr std::size_t kShentsize = 46;
constexpr std::size_t kShnum = 48;
constexpr std::size_t kShstrndx = 50;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramFieldsEnd = 20;        // type, offset, vaddr, paddr, filesz: all a walk reads
constexpr std::size_t kProgramFieldsHeaderEnd = 46;  // up to e_phnum
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t PT_LOAD = 1;

// The file holds these as 16-bit and 32-bit values; in 64 bits, offset plus index times entry size
// cannot wrap.
struct Table {
    std::uint64_t offset;
    std::uint64_t entrySize;
    std::uint64_t count;
};

// Compares by subtraction, after the offset is known to be inside, so that a huge offset or length
// cannot wrap past the check. With 100 bytes, offset 90 and length 10 fit; length 11 does not.
bool fits(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// An empty table passes whatever its offset says. Otherwise an entry must hold at least the fields
// read from it, though it may be larger.
bool tableFits(std::span<const std::uint8_t> bytes, const Table& table, std::size_t minimumEntry) {
    if (table.count == 0) return true;
    return table.entrySize >= minimumEntry && fits(bytes, table.offset, table.entrySize * table.count);
}

const char* headerProblem(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != kElfMagic[0] || bytes[1] != kElfMagic[1] || bytes[2] != kElfMagic[2] ||
        bytes[3] != kElfMagic[3])
        return "it is not an ELF file";
    // Checked before the header length, so that even a very short 64-bit file gets this more
    // telling reason.
    if (bytes.size() > kIdentClass && bytes[kIdentClass] == kClass64) return "it is a 64-bit ELF file";
    if (bytes.size() < kHeaderSize) return "its header is cut short";
    if (bytes[kIdentClass] != kClass32) return "it is an ELF file of unknown class";
    if (bytes[kIdentData] != kDataLittleEndian) return "it is a big-endian ELF file";
    std::uint16_t machine = readLe16(bytes.data() + kMachine);
    if (machine != kElfMachineXtensa && machine != kElfMachineRiscv)
        return "it is for another processor than Xtensa or RISC-V";
    return nullptr;
}

// The name at `offset` in the names table, which must end inside it.
bool sectionName(std::span<const std::uint8_t> bytes, std::uint32_t table, std::uint32_t tableSize,
                 std::uint32_t offset, std::string& name) {
    if (offset == 0 && tableSize == 0) return true;  // no names at all: every section is unnamed
    // An offset at or past the end of the table skips the loop and is refused, as is a name
    // without a closing zero byte.
    for (std::uint32_t i = offset; i < tableSize; ++i) {
        if (bytes[table + i] == 0) {
            name.assign(reinterpret_cast<const char*>(bytes.data() + table + offset), i - offset);
            return true;
        }
    }
    return false;
}

const char* readSections(std::span<const std::uint8_t> bytes, ElfFile& elf) {
    const std::uint8_t* h = bytes.data();
    Table table{readLe32(h + kShoff), readLe16(h + kShentsize), readLe16(h + kShnum)};
    if (!tableFits(bytes, table, kSectionHeaderSize)) return "its section headers lie past the end";
    if (table.count == 0) return nullptr;
    std::uint16_t namesIndex = readLe16(h + kShstrndx);
    if (namesIndex >= table.count) return "its section names are missing";
    const std::uint8_t* namesHeader = h + table.offset + namesIndex * table.entrySize;
    std::uint32_t namesOffset = readLe32(namesHeader + 16), namesSize = readLe32(namesHeader + 20);
    if (!fits(bytes, namesOffset, namesSize)) return "its section names lie past the end";
    for (std::uint64_t i = 0; i < table.count; ++i) {
        const std::uint8_t* s = h + table.offset + i * table.entrySize;
        ElfSection section;
        std::uint32_t name = readLe32(s);
        section.type = readLe32(s + 4);
        section.flags = readLe32(s + 8);
        section.address = readLe32(s + 12);
        section.offset = readLe32(s + 16);
        section.size = readLe32(s + 20);
        section.link = readLe32(s + 24);
        if (!sectionName(bytes, namesOffset, namesSize, name, section.name)) return "a section name lies past the end";
        // A NOBITS section takes up no file bytes, so its size may exceed the file; its offset
        // must not be used to read data.
        if (section.type != SHT_NOBITS && section.size != 0 && !fits(bytes, section.offset, section.size))
            return "a section lies past the end";
        elf.sections.push_back(std::move(section));
    }
    return nullptr;
}

}  // namespace

// Entries are found by the header's own stride: with offset 52 and entry size 32, the third lies
// at 116 and needs bytes up to 136. Entries read before a problem stay in `programs`, so a caller
// must look at the result first.
const char* readElfPrograms(std::span<const std::uint8_t> bytes, std::vector<ElfProgram>& programs) {
    if (bytes.size() < kProgramFieldsHeaderEnd) return "its header is cut short";
    const std::uint8_t* h = bytes.data();
    std::uint64_t offset = readLe32(h + kPhoff), entrySize = readLe16(h + kPhentsize);
    for (unsigned i = 0, count = readLe16(h + kPhnum); i < count; ++i) {
        std::uint64_t at = offset + i * entrySize;
        if (!fits(bytes, at, kProgramFieldsEnd)) return "a program header lies past the end";
        const std::uint8_t* p = h + at;
        ElfProgram program{readLe32(p), readLe32(p + 4), readLe32(p + 12), readLe32(p + 16)};
        if (isLoadedProgram(program) && !fits(bytes, program.offset, program.filesz))
            return "a segment lies past the end";
        programs.push_back(program);
    }
    return nullptr;
}

bool isLoadedProgram(const ElfProgram& program) { return program.type == PT_LOAD && program.filesz != 0; }

ElfRead readElf(std::span<const std::uint8_t> bytes) {
    ElfRead read;
    if ((read.problem = headerProblem(bytes)) != nullptr) return read;
    read.elf.machine = readLe16(bytes.data() + kMachine);
    read.elf.entry = readLe32(bytes.data() + kEntry);
    if ((read.problem = readElfPrograms(bytes, read.elf.programs)) != nullptr) return read;
    // On a problem here, read.elf keeps the programs and the sections read so far; it is complete
    // only when problem is nullptr.
    read.problem = readSections(bytes, read.elf);
    return read;
}

bool isLoadedSection(const ElfSection& section) {
    return section.type == SHT_PROGBITS && (section.flags & SHF_ALLOC) != 0 && section.size != 0;
}

// Any value but RISC-V gives "Xtensa", which holds for a machine from a successful readElf, since
// headerProblem admits just these two.
const char* elfMachineName(std::uint16_t machine) { return machine == kElfMachineRiscv ? "RISC-V" : "Xtensa"; }

}  // namespace tamblor
