// The SPI NOR flash of the chip: erased bytes read 0xFF, erasing works on
// 4 KiB sectors, and programming can only clear bits. Operations report the
// time the part would be busy, so a caller can delay its answer.
#pragma once

#include "bytes.h"
#include "chip_config.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <string>

namespace tamblor::sim {

// The time one page program of `bytes` (inside one 256-byte page) keeps the part busy.
std::uint64_t pageProgramUs(const FlashTiming& timing, std::size_t bytes);

class Flash {
public:
    Flash(std::uint32_t size, FlashTiming timing);

    std::uint32_t size() const { return std::uint32_t(data_.size()); }
    // JEDEC identification: manufacturer in bits 0-7, memory type in 8-15,
    // capacity (log2 of the size) in 16-23.
    std::uint32_t jedecId() const;

    // Each returns the busy time in microseconds.
    std::uint64_t eraseSector(std::uint32_t index);
    // A 32 or 64 KiB block at offset, aligned to its size.
    std::uint64_t eraseBlock(std::uint32_t offset, std::uint32_t length);
    std::uint64_t eraseChip();
    // Programs data at offset (clipped at the end of the part): every bit
    // becomes the AND of the old and the new value.
    std::uint64_t program(std::uint32_t offset, ByteView data);

    // Clipped at the end of the part.
    ByteView read(std::uint32_t offset, std::uint32_t length) const;
    // The time a read of `length` bytes keeps the part busy: at the mode and frequency of the first
    // image header found where bootloaders go (else dual I/O at 40 MHz); none without timing.
    std::uint64_t readUs(std::uint32_t length) const;
    bool inRange(std::uint32_t offset, std::uint32_t length) const {
        return offset <= size() && length <= size() - offset;
    }

    // A missing file leaves the part erased; a longer one is refused.
    [[nodiscard]] bool load(const std::string& path, std::string& error);
    [[nodiscard]] bool save(const std::string& path, std::string& error) const;

    // Erase operations the part has carried out, for the --stats file.
    struct EraseCounts {
        std::uint64_t sectors = 0, blocks = 0, blocks32 = 0, chips = 0;
    };
    const EraseCounts& eraseCounts() const { return erases_; }
    // Distinct 4 KiB sectors programmed at least once.
    std::uint64_t sectorsProgrammed() const {
        return std::uint64_t(std::count(programmed_.begin(), programmed_.end(), true));
    }

private:
    Bytes data_;
    FlashTiming timing_;
    EraseCounts erases_;
    std::vector<bool> programmed_;
};

inline constexpr std::uint8_t JedecManufacturer = 0xEF;  // Winbond
inline constexpr std::uint8_t JedecMemoryType = 0x40;    // W25Q series

}  // namespace tamblor::sim
