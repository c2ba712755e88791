// File arguments: "[addr:]name[@hexaddr][.ext]" and "[addr]Llen:name[@hexaddr][.ext]",
// loaded into a record with the file's bytes, target address, length and
// origin flags.
#pragma once

#include <cstdint>
#include <vector>

namespace tamblor {

// FileArg.flags
constexpr std::uint8_t ArgAddrImplied = 0x01;     // address from "@hex" in the name, or given by a container
constexpr std::uint8_t ArgLengthImplied = 0x02;   // length from the file's size, or given by a container
constexpr std::uint8_t ArgAddrExplicit = 0x04;    // an address prefix was accepted
constexpr std::uint8_t ArgLengthExplicit = 0x08;  // a length prefix ("L" or "l") was accepted
constexpr std::uint8_t ArgZlib = 0x10;            // a gzip file, now a zlib stream; rawLength is its inflated length
constexpr std::uint8_t ArgRefused = 0x40;         // the file exists but was refused (message printed), data null
constexpr std::uint8_t ArgOwnsData = 0x80;        // data belongs to the record and is freed by releaseFileArg

constexpr std::uint8_t ArgAddrKnown = ArgAddrImplied | ArgAddrExplicit;
constexpr std::uint8_t ArgLengthKnown = ArgLengthImplied | ArgLengthExplicit;
constexpr std::uint8_t ArgSegmentFlags = ArgAddrImplied | ArgLengthImplied;

// One file argument or one segment of one. Move-only: `data` may point into
// the record's own storage.
struct FileArg {
    const char* path = nullptr;         // borrowed: the argument behind any prefix; none for memory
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
// Explicit flags and path). No prefix: path is the whole text.
void parseFileArgPrefix(FileArg& arg, const char* text);

// Takes the address from "@hex" behind the last "@" of the base name, when
// the number ends the name or is followed by ".".
void parseNameAddress(FileArg& arg);

// Parses the argument and loads the file. Never fatal: a file that cannot be
// opened leaves data null; a short read or a damaged gzip file prints one
// line and leaves data null with ArgRefused. A gzip file becomes a zlib stream.
void loadFileArg(FileArg& arg, const char* text);

void releaseFileArg(FileArg& arg);

// A segment record borrowing `length` bytes at `address`.
void fileArgOverMemory(FileArg& arg, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address);

}  // namespace tamblor
