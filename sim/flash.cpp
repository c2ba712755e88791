/*
 * Simulates the flash part on one byte vector: erases fill it with 0xFF, programming ANDs new data
 * into it, and reads hand out a view of it. Nothing here waits; erasing and programming change the
 * bytes at once and return the microseconds the part would need. Offsets past the end change
 * nothing and cost no time. The contents can come from a file through load and go back to one
 * through save.
 */
#include "flash.h"

#include "protocol.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tamblor::sim {

// The flag count is rounded up, so a partial last sector gets a flag too.
Flash::Flash(std::uint32_t size, FlashTiming timing)
    : data_(size, 0xFF), timing_(timing), programmed_((size + FlashSectorSize - 1) / FlashSectorSize) {}

std::uint32_t Flash::jedecId() const {
    // The bit width less one is log2 rounded down: 4 MiB (0x400000) gives 23 - 1 = 22, so the
    // whole ID is 0x1640EF.
    const std::uint32_t capacity = std::uint32_t(std::bit_width(size()) - 1);
    return JedecManufacturer | std::uint32_t(JedecMemoryType) << 8 | capacity << 16;
}

std::uint64_t Flash::eraseSector(std::uint32_t index) {
    // Widened before multiplying: in 32 bits, index 0x100000 would wrap to offset 0 and erase the
    // first sector.
    const std::uint64_t start = std::uint64_t(index) * FlashSectorSize;
    if (start >= size()) return 0;
    ++erases_.sectors;
    std::fill_n(data_.begin() + std::ptrdiff_t(start), FlashSectorSize, std::uint8_t(0xFF));
    return timing_.sectorEraseUs;
}

std::uint64_t Flash::eraseBlock(std::uint32_t offset, std::uint32_t length) {
    if (offset >= size()) return 0;
    // Any length other than FlashBlockSize is counted and timed as a 32 KiB block. The fill is
    // clipped at the end of the part, the time is not.
    ++(length == FlashBlockSize ? erases_.blocks : erases_.blocks32);
    std::fill_n(data_.begin() + std::ptrdiff_t(offset), std::min(length, size() - offset), std::uint8_t(0xFF));
    return length == FlashBlockSize ? timing_.blockEraseUs : timing_.block32EraseUs;
}

std::uint64_t Flash::eraseChip() {
    ++erases_.chips;
    std::fill(data_.begin(), data_.end(), std::uint8_t(0xFF));
    return timing_.chipEraseUs;
}

std::uint64_t pageProgramUs(const FlashTiming& timing, std::size_t bytes) {
    // A page program takes the first byte's time and then a little per byte (datasheets: 30 us,
    // then 2.5 us each, so a whole page 0.67 ms): a part of a page takes a part of the page's time.
    constexpr std::uint64_t FirstByteAsBytes = 12;
    // 11 + 256 = 267 shares make a whole page. At 670 us a page, one byte takes (670 * 12 + 133) /
    // 267 = 30 us and 256 bytes the full 670; adding half the divisor rounds to the nearest.
    constexpr std::uint64_t WholePage = FirstByteAsBytes - 1 + FlashPageSize;
    return (timing.pageProgramUs * (FirstByteAsBytes - 1 + bytes) + WholePage / 2) / WholePage;
}

std::uint64_t Flash::program(std::uint32_t offset, ByteView data) {
    if (offset >= size() || data.empty()) return 0;
    const std::size_t n = std::min<std::size_t>(data.size(), size() - offset);
    // Over an erased 0xFF, 0x0F gives 0x0F; 0xF0 on top of that gives 0x00, so new data needs an
    // erase first.
    for (std::size_t i = 0; i < n; ++i) data_[offset + i] &= data[i];
    for (std::size_t at = offset / FlashSectorSize; at <= (offset + n - 1) / FlashSectorSize; ++at)
        programmed_[at] = true;
    std::uint64_t us = 0;
    for (std::size_t done = 0; done < n;) {
        // Each page touched is timed as its own program: 300 bytes at offset 200 are charged as 56
        // and then 244.
        const std::size_t inPage = std::min<std::size_t>(n - done, FlashPageSize - (offset + done) % FlashPageSize);
        us += pageProgramUs(timing_, inPage);
        done += inPage;
    }
    return us;
}

std::uint64_t Flash::readUs(std::uint32_t length) const {
    if (timing_.pageProgramUs == 0 && timing_.sectorEraseUs == 0) return 0;
    // Image header: magic, segment count, SPI mode (QIO, QOUT, DIO, DOUT), size and frequency (40, 26,
    // 20 MHz, 0xF 80 MHz in the low nibble).
    constexpr std::uint8_t ImageMagic = 0xE9;
    constexpr std::uint32_t HeaderPlaces[] = {0x0, 0x1000, 0x2000};
    constexpr std::uint32_t CommandBits = 32;  // command and address
    std::uint32_t linesPerClock = 2, mhz = 40;
    for (std::uint32_t at : HeaderPlaces) {
        // The first place with the magic byte decides; the bound keeps the four header bytes
        // inside a small part.
        if (at + 4 > size() || data_[at] != ImageMagic) continue;
        linesPerClock = data_[at + 2] <= 1 ? 4 : 2;
        const std::uint8_t freq = data_[at + 3] & 0x0F;
        mhz = freq == 0x0 ? 40 : freq == 0x1 ? 26 : freq == 0x2 ? 20 : freq == 0xF ? 80 : 40;
        break;
    }
    // Clocks divided by MHz are microseconds, rounded up: 4096 bytes on two lines take 32 + 16384
    // = 16416 clocks, 411 us at 40 MHz.
    const std::uint64_t clocks = CommandBits + std::uint64_t(length) * 8 / linesPerClock;
    return (clocks + mhz - 1) / mhz;
}

ByteView Flash::read(std::uint32_t offset, std::uint32_t length) const {
    if (offset >= size()) return {};
    // The view points into data_, so later erases and programs show through it.
    return ByteView(data_).subspan(offset, std::min<std::size_t>(length, size() - offset));
}

bool Flash::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    Bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (contents.size() > data_.size()) {
        error = path + " holds " + std::to_string(contents.size()) + " bytes, more than the flash size of " +
                std::to_string(data_.size());
        return false;
    }
    // A shorter file replaces only the start; the bytes behind it stay as they were.
    std::copy(contents.begin(), contents.end(), data_.begin());
    return true;
}

bool Flash::save(const std::string& path, std::string& error) const {
    // Written beside the target and renamed, so a reader never sees half a file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data_.data()), std::streamsize(data_.size()));
        // Closing flushes the buffer, so the check below also catches a write that fails only
        // then.
        out.close();
        if (!out) {
            error = "cannot write " + temp;
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace tamblor::sim
