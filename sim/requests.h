// Requests of the ROM loaders, with the error codes they answer with.
#pragma once

#include "chip_state.h"
#include "protocol.h"

namespace tamblor::sim {

struct ErrorCodes {
    std::uint8_t badLength;    // payload of the wrong size, short block
    std::uint8_t badSequence;  // data block out of order
    std::uint8_t badChecksum;
    std::uint8_t tooLarge;    // block larger than announced
    std::uint8_t notBegun;    // data without its begin request
    std::uint8_t outOfRange;  // range outside RAM or flash
    std::uint8_t inflate;     // compressed data that does not inflate
    std::uint8_t tooMuch;     // compressed data that inflates to more than announced
};

inline constexpr ErrorCodes RomCodes{RomErrInvalid, RomErrInvalid, RomErrChecksum, RomErrInvalid,
                                     RomErrInvalid, RomErrFailed,  RomErrDeflate,  RomErrDeflate};

std::uint8_t blockError(BlockCheck check, const ErrorCodes& codes);

// READ_REG; a payload other than one word answers badLength (the ROMs crash
// instead, which their handler decides before).
Answer readRegister(ChipState& chip, const Request& request, const ErrorCodes& codes);
Answer writeRegister(ChipState& chip, const Request& request, const ErrorCodes& codes);

Answer memBegin(ChipState& chip, const Request& request, const ErrorCodes& codes);
Answer memData(ChipState& chip, const Request& request, const ErrorCodes& codes);
// Jumps when the no-entry flag is 0: into downloaded code (it greets), or
// elsewhere (the chip crashes).
Answer memEnd(ChipState& chip, const Request& request, const ErrorCodes& codes);

// A data block of the flash write that a begin request opened, plain or
// compressed as that was.
Answer flashData(ChipState& chip, const Request& request, bool deflate, const ErrorCodes& codes);

// 16 raw digest bytes of a flash range (the range must lie in flash).
Bytes flashMd5(const Flash& flash, std::uint32_t offset, std::uint32_t length);

}  // namespace tamblor::sim
