// One flash write in progress: plain or compressed blocks, with the erase
// done up front (as the ROMs do, inside the begin request) or sector by sector
// just before the data reaches it (as the stub does).
#pragma once

#include "flash.h"
#include "inflater.h"
#include "transfer.h"

#include <cstdint>
#include <memory>

namespace tamblor::sim {

enum class EraseStyle { Upfront, AsWritten };

struct FlashWriter {
    Transfer transfer;
    bool deflate = false;
    EraseStyle style = EraseStyle::Upfront;
    std::unique_ptr<Inflater> inflater;
    std::uint32_t produced = 0;  // uncompressed bytes written so far (compressed transfers)
    std::uint32_t erasedTo = 0;  // end of the area erased so far (erase as written)
    std::uint32_t eraseEnd = 0;  // end of the area the begin request announced
};

// Sectors that the ESP8266 ROM erases when asked for `sectors` from sector
// `first`: the part up to the end of the first 64 KiB block counts twice.
std::uint32_t doubledEraseSectors(std::uint32_t first, std::uint32_t sectors);

// Starts a write; returns the busy time of an up-front erase.
std::uint64_t beginFlashWrite(FlashWriter& writer, Flash& flash, const Transfer& transfer, bool deflate,
                              EraseStyle style, bool doubledErase);

enum class WriteResult { Ok, InflateError, TooMuchData };

// Writes one checked data block; adds the busy time to `busyUs`.
WriteResult writeFlashBlock(FlashWriter& writer, Flash& flash, const DataBlock& block, std::uint64_t& busyUs);

// All announced data has arrived (for a compressed write: the stream ended
// after exactly the announced size).
bool flashWriteComplete(const FlashWriter& writer);

}  // namespace tamblor::sim
