// One flash write of a ROM loader in progress: plain or compressed blocks,
// with the erase done up front, inside the begin request. (The stub's writes
// are the stub core's own.)
#pragma once

#include "flash.h"
#include "inflater.h"
#include "transfer.h"

#include <cstdint>
#include <memory>

namespace tamblor::sim {

struct FlashWriter {
    Transfer transfer;
    bool deflate = false;
    std::unique_ptr<Inflater> inflater;
    std::uint32_t produced = 0;  // uncompressed bytes written so far (compressed transfers)
};

// Sectors that the ESP8266 ROM erases when asked for `sectors` from sector
// `first`: the part up to the end of the first 64 KiB block counts twice.
std::uint32_t doubledEraseSectors(std::uint32_t first, std::uint32_t sectors);

// Starts a write; returns the busy time of the erase.
std::uint64_t beginFlashWrite(FlashWriter& writer, Flash& flash, const Transfer& transfer, bool deflate,
                              bool doubledErase);

enum class WriteResult { Ok, InflateError, TooMuchData };

// Writes one checked data block; adds the busy time to `busyUs`.
WriteResult writeFlashBlock(FlashWriter& writer, Flash& flash, const DataBlock& block, std::uint64_t& busyUs);

}  // namespace tamblor::sim
