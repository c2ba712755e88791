// Writing files into the chip's SPI flash, erasing it, leaving the loader for
// the program in flash, and the ESP8266's flash identification.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/options.h"
#include "image/file_arg.h"
#include "link/target_link.h"
#include "protocol/loader_protocol.h"
#include "chip/registers.h"

namespace tamblor {

// Added to FLASH_BEGIN, FLASH_DATA and FLASH_END to give the opcodes of a transfer.
enum FlashMode : std::uint8_t {
    FlashPlain = 0,     // the ROM loader, or the ESP8266's stub
    FlashDeflate = 14,  // the stub of every other chip: zlib-compressed data
};

constexpr std::uint32_t FLASH_WRITE_BLOCK = 1024;   // plain data per block, to a ROM loader
constexpr std::uint32_t DEFLATE_WRITE_BLOCK = 256;  // compressed data per block, to a ROM loader
// Our stub takes blocks this large, and (with a receive ring) answers each before writing it while
// the next cross the wire into its ring, stubRingSlot(block) bytes per block its begin reply allows
// in flight; a block is cut short where its SLIP frame would not fit that share. The ESP8266's
// ring holds one 16 KiB frame, so it gets blocks half as large: two of them keep its line busy.
constexpr std::uint32_t kStubWriteBlock = STUB_MAX_BLOCK;
constexpr std::uint32_t kStubWriteBlockEsp8266 = 8192;
constexpr std::size_t stubRingSlot(std::uint32_t blockSize) { return STUB_RING_SLOT(std::size_t{blockSize}); }
constexpr std::uint8_t kFlashPadByte = 0xFF;  // erased flash: padding programs nothing
constexpr std::uint32_t kFlashSectorSize = FLASH_SECTOR_SIZE;
constexpr std::uint32_t kSectorsPerFlashBlock = FLASH_BLOCK_SIZE / FLASH_SECTOR_SIZE;

// How file arguments for this chip's flash are loaded: none larger than the
// largest flash it can have (its own flash size, once the link learns it, is
// the tighter bound).
FileLoad flashFileLoad(const TargetLink& link);

// The connected chip's image chip id; kChipNone before one is known.
std::uint8_t linkChipId(const TargetLink& link);

// The size the ESP8266 ROM must be asked to erase so that it erases `size`
// bytes at `address`: it erases the part up to the end of the first 64 KiB
// block twice over.
std::uint32_t esp8266EraseSize(std::uint32_t size, std::uint32_t address);

// Reply waits (per byte) for erases, at the datasheet maxima of SPI NOR parts. The host does not
// learn the flash size, so a chip erase gets the time of the largest flash that 24-bit addresses
// reach (16 MiB); an erase at a ROM loader's begin gets the time of its sectors.
constexpr std::uint32_t kLargestFlashBytes = 16u << 20;
unsigned chipEraseWaitMs(std::uint32_t flashBytes);
unsigned beginEraseWaitMs(std::uint32_t eraseBytes);

// The begin payload as this loader takes it: the ROM loaders after the ESP32
// want a fifth word (0: not encrypted), everything else the four words.
std::vector<std::uint8_t> encodeFlashBegin(const TargetLink& link, const BeginParams& params);

// Block `index` of `data` cut into blocks of `blockSize`, the last one filled
// up with kFlashPadByte.
std::vector<std::uint8_t> flashBlockData(std::span<const std::uint8_t> data, std::uint32_t index,
                                         std::uint32_t blockSize);

// Where the blocks of `data` end for our stub: at most blockSize bytes each, and each request
// frame, SLIP-escaped, within stubRingSlot(blockSize).
std::vector<std::size_t> stubBlockEnds(std::span<const std::uint8_t> data, std::uint32_t blockSize = kStubWriteBlock);

// Each prints its failure line and returns false when the chip does not
// acknowledge. flashBegin corrects params for the ESP8266 ROM.
// `inFlight`, when given, gets the data blocks the chip takes ahead of their answers (at least 1).
[[nodiscard]] bool flashBegin(TargetLink& link, BeginParams& params, FlashMode mode, std::uint32_t* inFlight = nullptr);
[[nodiscard]] bool flashFinish(TargetLink& link, bool reboot, FlashMode mode);

// The write_flash segment callback; user is the TargetLink. Writes one
// segment at its address, compressed when the stub takes deflate data.
bool writeFlashFile(void* link, FileArg& segment);
// One write_flash argument: loaded, an ELF file converted into the image the
// link's chip boots, each segment written.
[[nodiscard]] bool writeFlashArg(TargetLink& link, const CommandOptions& options, const char* arg);

// The same for one segment whose zlib stream, when not empty, was made
// beforehand (compressed once for several boards).
bool writeFlashSegment(TargetLink& link, FileArg& segment, std::span<const std::uint8_t> deflated);

// Erases the whole flash through the stub, with its one line of report.
[[nodiscard]] bool eraseFlash(TargetLink& link);

// Manufacturer (bits 0-7) and the two device bytes (8-15, 16-23) of the
// ESP8266's flash chip; 0 on other chips. `ok` becomes false when a flash
// command failed (its line has been printed).
std::uint32_t readFlashId(TargetLink& link, bool* ok = nullptr);

}  // namespace tamblor
