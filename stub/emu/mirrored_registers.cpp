#include "mirrored_registers.h"

namespace tamblor::stubemu {
namespace {

std::uint32_t wordAt(const std::uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

bool MirroredRegisters::toModel(GdbRemote &gdb, const Write &write)
{
    if (block_.size == 0 || shown_.empty())
        return true;
    std::vector<std::uint8_t> bytes(block_.size);
    if (!gdb.readMemory(block_.start, bytes.data(), block_.size))
        return false;
    // Only what changed: a register the CPU did not touch keeps whatever the model made of it.
    for (std::uint32_t i = 1; i < block_.size / 4; i++) {
        const std::uint32_t value = wordAt(&bytes[4 * i]);
        if (value != shown_[i]) {
            write(block_.start + 4 * i, value);
            shown_[i] = value;  // what the CPU's memory holds now
        }
    }
    return true;
}

bool MirroredRegisters::fromModel(GdbRemote &gdb, const Read &read)
{
    if (block_.size == 0)
        return true;
    std::vector<std::uint32_t> words(block_.size / 4);
    std::vector<std::uint8_t> bytes(block_.size);
    for (std::uint32_t i = 0; i < block_.size / 4; i++) {
        words[i] = read(block_.start + 4 * i);
        for (int b = 0; b < 4; b++)
            bytes[4 * i + std::uint32_t(b)] = std::uint8_t(words[i] >> (8 * b));
    }
    // shown_ is what the CPU's memory holds (toModel notes what the CPU wrote): a block the model
    // shows as it stands costs no write.
    if (words == shown_)
        return true;
    shown_ = std::move(words);
    return gdb.writeMemory(block_.start, bytes.data(), block_.size);
}

}  // namespace tamblor::stubemu
