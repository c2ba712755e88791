// Numbers of the serial loader protocol as the chip side sees them: SLIP
// bytes, opcodes, status bytes and the error codes that ROMs and the stub send.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamblor::sim {

// SLIP framing.
inline constexpr std::uint8_t SlipEnd = 0xC0;
inline constexpr std::uint8_t SlipEsc = 0xDB;
inline constexpr std::uint8_t SlipEscEnd = 0xDC;
inline constexpr std::uint8_t SlipEscEsc = 0xDD;

// Packet header.
inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::uint8_t DirRequest = 0x00;
inline constexpr std::uint8_t DirReply = 0x01;

// Opcodes.
inline constexpr std::uint8_t FLASH_BEGIN = 0x02;
inline constexpr std::uint8_t FLASH_DATA = 0x03;
inline constexpr std::uint8_t FLASH_END = 0x04;
inline constexpr std::uint8_t MEM_BEGIN = 0x05;
inline constexpr std::uint8_t MEM_END = 0x06;
inline constexpr std::uint8_t MEM_DATA = 0x07;
inline constexpr std::uint8_t SYNC = 0x08;
inline constexpr std::uint8_t WRITE_REG = 0x09;
inline constexpr std::uint8_t READ_REG = 0x0A;
inline constexpr std::uint8_t SPI_ATTACH = 0x0D;
inline constexpr std::uint8_t CHANGE_BAUDRATE = 0x0F;
inline constexpr std::uint8_t FLASH_DEFL_BEGIN = 0x10;
inline constexpr std::uint8_t FLASH_DEFL_DATA = 0x11;
inline constexpr std::uint8_t FLASH_DEFL_END = 0x12;
inline constexpr std::uint8_t SPI_FLASH_MD5 = 0x13;
inline constexpr std::uint8_t GET_SECURITY_INFO = 0x14;
inline constexpr std::uint8_t ERASE_FLASH = 0xD0;
inline constexpr std::uint8_t ERASE_REGION = 0xD1;
inline constexpr std::uint8_t READ_FLASH = 0xD2;
inline constexpr std::uint8_t SECTOR_DIGESTS = 0xD3;  // the MD5 of each sector piece of a range

// Name of an opcode for the frame log; "0x??" style names are made by the caller.
const char* opcodeName(std::uint8_t opcode);

// Status byte of a trailer.
inline constexpr std::uint8_t StatusOk = 0x00;
inline constexpr std::uint8_t StatusFail = 0x01;

// Error codes of the ROM loaders.
inline constexpr std::uint8_t RomErrNone = 0x00;
inline constexpr std::uint8_t RomErrInvalid = 0x05;   // bad message, unknown opcode, wrong sequence
inline constexpr std::uint8_t RomErrFailed = 0x06;    // could not act on the message
inline constexpr std::uint8_t RomErrChecksum = 0x07;  // data checksum mismatch
inline constexpr std::uint8_t RomErrFlashWrite = 0x08;
inline constexpr std::uint8_t RomErrFlashRead = 0x09;  // also: digest range past the end of flash
inline constexpr std::uint8_t RomErrReadLength = 0x0A;
inline constexpr std::uint8_t RomErrDeflate = 0x0B;

// The SYNC payload: 07 07 12 20 and 32 bytes of 0x55. Its first word is the
// value a ROM puts into its SYNC replies.
inline constexpr std::size_t SyncPayloadSize = 36;
inline constexpr std::uint8_t SyncFill = 0x55;
inline constexpr std::uint32_t SyncWord = 0x20120707;

// The stub's greeting frame.
inline constexpr std::uint8_t StubGreeting[4] = {'O', 'H', 'A', 'I'};

// Data checksum: XOR of the data bytes, seeded with this value.
inline constexpr std::uint8_t ChecksumSeed = 0xEF;

inline constexpr std::uint32_t FlashSectorSize = 4096;
inline constexpr std::uint32_t FlashPageSize = 256;
// The flash controller's data registers (W0..W15): one page program takes at most this much.
inline constexpr std::uint32_t SpiDataRegisterBytes = 64;
inline constexpr std::uint32_t FlashBlock32Size = 0x8000;
inline constexpr std::uint32_t FlashBlockSize = 65536;
inline constexpr std::size_t Md5Size = 16;

}  // namespace tamblor::sim
