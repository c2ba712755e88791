// File arguments: "[addr:]name[@hexaddr][.ext]" and "[addr]Llen:name[@hexaddr][.ext]",
// loaded into a record with the file's bytes, target address, length and
// origin flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/chip_tables.h"

namespace tamblor {

// FileArg.flags
constexpr std::uint8_t ArgAddrImplied = 0x01;     // address from "@hex" in the name, or given by a container
constexpr std::uint8_t ArgLengthImplied = 0x02;   // length from the file's size, or given by a container
constexpr std::uint8_t ArgAddrExplicit = 0x04;    // an address prefix was accepted
constexpr std::uint8_t ArgLengthExplicit = 0x08;  // a length prefix ("L" or "l") was accepted
constexpr std::uint8_t ArgZlib = 0x10;            // a gzip file, now a zlib stream; rawLength is its inflated length
constexpr std::uint8_t ArgExists = 0x20;          // FileUse::NewFile: a regular file of that name exists (not read)
constexpr std::uint8_t ArgRefused = 0x40;         // the file exists but was refused (message printed), data null
constexpr std::uint8_t ArgOwnsData = 0x80;        // data belongs to the record and is freed by releaseFileArg

constexpr std::uint8_t ArgAddrKnown = ArgAddrImplied | ArgAddrExplicit;
constexpr std::uint8_t ArgLengthKnown = ArgLengthImplied | ArgLengthExplicit;
constexpr std::uint8_t ArgSegmentFlags = ArgAddrImplied | ArgLengthImplied;

// One file argument or one segment of one. Move-only: `data` may point into
// the record's own storage.
struct FileArg {
    const char* path = nullptr;          // borrowed: the argument behind any prefix; none for memory
    const std::uint8_t* data = nullptr;  // null when the file could not be opened or was refused
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t gzipCrc = 0;    // the gzip trailer's CRC-32 (with ArgZlib)
    std::uint32_t rawLength = 0;  // inflated length with ArgZlib, else length
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> storage;  // backs data while ArgOwnsData is set

    FileArg() = default;
    FileArg(const FileArg&) = delete;
    FileArg& operator=(const FileArg&) = delete;
    FileArg(FileArg&&) = default;
    FileArg& operator=(FileArg&&) = default;
};

// Parses an address and/or length prefix into `arg` (address, length, the
// Explicit flags and path). No prefix: path is the whole text. False when the
// prefix holds a number wider than 32 bits (path is then the whole text).
[[nodiscard]] bool parseFileArgPrefix(FileArg& arg, const char* text);

// Why an argument that starts like "[addr]Llen:" has no accepted prefix
// ("the length is 0"); empty when it does not start so, or its length is fine.
std::string lengthPrefixProblem(const char* text);

// Why the text before the first ":" is no address although it starts as one
// ("0x10000 :f": "has characters behind the number"), or nullptr.
// `prefixLength` gets the length of that text.
const char* prefixAddressProblem(const char* text, std::size_t& prefixLength);

// Takes the address from "@hex" behind the last "@" of the base name, when
// the number ends the name or is followed by ".". False when that number is
// wider than 32 bits (no address is taken).
[[nodiscard]] bool parseNameAddress(FileArg& arg);

// What the file is for: read as input; about to be written (an existing one
// is then read whole and raw, to be compared with what replaces it); or to be
// created (an existing one is only noted, never read).
enum class FileUse : std::uint8_t { Input, Output, NewFile };

struct FileLoad {
    FileUse use = FileUse::Input;
    // The most bytes the file, or its inflated gzip data, may have; checked
    // from its size before anything is read.
    std::uint64_t maxSize = kLargestFlash;
};

// Parses the argument and loads the file. Never fatal: a file that cannot be
// opened leaves data null. A bad argument (no name, a number wider than 32
// bits) and a file that is refused (no regular file, too large, short read,
// damaged gzip) print one line and leave data null with ArgRefused. A gzip
// input becomes a zlib stream. With FileUse::Output the length stays as the
// prefix gave it and `storage` holds the whole existing file.
void loadFileArg(FileArg& arg, const char* text, const FileLoad& load = {});

void releaseFileArg(FileArg& arg);

// A segment record borrowing `length` bytes at `address`.
void fileArgOverMemory(FileArg& arg, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address);

}  // namespace tamblor
