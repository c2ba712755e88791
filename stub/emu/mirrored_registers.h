// A block of peripheral registers that the emulated Xtensa CPU reads and writes as plain memory,
// without a stop per access: the host's register model sees the block only when the CPU writes
// its trigger word (a flash controller's command register), the one word still watched. Before
// that write the model takes what the CPU stored since; behind it the CPU's memory takes what the
// model shows (command bits cleared, a status read, an identification). A 64-byte page program
// is then one stop instead of its sixteen data words, the address and the polls of the command.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "address_range.h"
#include "gdb_remote.h"

namespace tamblor::stubemu {

class MirroredRegisters {
public:
    using Read = std::function<std::uint32_t(std::uint32_t)>;
    using Write = std::function<void(std::uint32_t, std::uint32_t)>;

    // `block` starts with the trigger word; a size of 0 mirrors nothing.
    explicit MirroredRegisters(AddressRange block) : block_(block) {}

    const AddressRange &block() const { return block_; }
    bool isTrigger(std::uint32_t word) const { return block_.size != 0 && word == block_.start; }
    bool shown() const { return block_.size == 0 || !shown_.empty(); }
    // The words the CPU changed since the model last showed them, into the model (the trigger
    // word is left to the store that is about to be carried out).
    bool toModel(GdbRemote &gdb, const Write &write);
    // Every word as the model shows it, into the CPU's memory (no write when it holds them).
    bool fromModel(GdbRemote &gdb, const Read &read);

private:
    AddressRange block_;
    std::vector<std::uint32_t> shown_;  // what the CPU's memory holds, as far as the model knows
};

}  // namespace tamblor::stubemu
