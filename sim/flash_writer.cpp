/*
 * Carries a flash write from its begin request through its data blocks. beginFlashWrite must come
 * first: it resets the writer, creates the inflater if needed and erases the whole range, since
 * programming can only clear bits. writeFlashBlock then places plain blocks by sequence number,
 * but compressed ones by how much has been inflated so far.
 */
#include "flash_writer.h"

#include "protocol.h"

#include <algorithm>

namespace tamblor::sim {
namespace {

constexpr std::uint32_t SectorsPerBlock = FlashBlockSize / FlashSectorSize;

std::uint32_t sectorsFor(std::uint64_t bytes) { return std::uint32_t((bytes + FlashSectorSize - 1) / FlashSectorSize); }

std::uint64_t eraseSectors(Flash& flash, std::uint32_t first, std::uint32_t count) {
    std::uint64_t busy = 0;
    for (std::uint32_t i = 0; i < count; ++i) busy += flash.eraseSector(first + i);
    return busy;
}

std::uint64_t programAt(Flash& flash, std::uint64_t offset, ByteView data) {
    // Checked in 64 bits before narrowing, or an offset beyond 4 GiB would wrap to the start of
    // the flash.
    if (offset >= flash.size()) return 0;
    return flash.program(std::uint32_t(offset), data);
}

}  // namespace

std::uint32_t doubledEraseSectors(std::uint32_t first, std::uint32_t sectors) {
    // With 16 sectors to a block, 20 sectors from sector 10 have a head of 6, so 26 are erased; 4
    // from sector 16 become 8.
    const std::uint32_t head = SectorsPerBlock - first % SectorsPerBlock;
    return sectors + std::min(sectors, head);
}

std::uint64_t beginFlashWrite(FlashWriter& writer, Flash& flash, const Transfer& transfer, bool deflate,
                              bool doubledErase) {
    writer = FlashWriter{};
    writer.transfer = transfer;
    writer.deflate = deflate;
    if (deflate) writer.inflater = std::make_unique<Inflater>();
    const std::uint32_t first = transfer.address / FlashSectorSize;
    // The offset inside the first sector counts too: 0x200 bytes at 0x1F00 touch two sectors. An
    // empty write would still count one at such an address, hence the zero below.
    std::uint32_t sectors = sectorsFor(std::uint64_t(transfer.address % FlashSectorSize) + transfer.size);
    if (transfer.size == 0) sectors = 0;
    // This count comes from the size alone, ignoring where in its sector the write starts.
    if (doubledErase) sectors = doubledEraseSectors(first, sectorsFor(transfer.size));
    return eraseSectors(flash, first, sectors);
}

WriteResult writeFlashBlock(FlashWriter& writer, Flash& flash, const DataBlock& block, std::uint64_t& busyUs) {
    const Transfer& t = writer.transfer;
    if (!writer.deflate) {
        // A repeated plain block lands on the same place again.
        busyUs += programAt(flash, std::uint64_t(t.address) + std::uint64_t(block.sequence) * t.blockSize, block.data);
        return WriteResult::Ok;
    }
    Bytes out;
    const Inflater::Result r = writer.inflater->feed(block.data, out);
    // Cannot go below zero, because produced grows only by the clipped size.
    const std::uint32_t room = t.size - writer.produced;
    const bool tooMuch = out.size() > room;
    const ByteView kept = ByteView(out).first(std::min<std::size_t>(out.size(), room));
    busyUs += programAt(flash, std::uint64_t(t.address) + writer.produced, kept);
    writer.produced += std::uint32_t(kept.size());
    // Whatever was inflated before the error is already programmed; a stream error outranks
    // surplus data.
    if (r == Inflater::Result::Error) return WriteResult::InflateError;
    if (tooMuch) return WriteResult::TooMuchData;
    return WriteResult::Ok;
}

}  // namespace tamblor::sim
