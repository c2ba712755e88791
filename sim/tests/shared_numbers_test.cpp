// The numbers the program and the stub take from their one shared header, against the
// simulator's own copy. The simulator runs the stub's core, which speaks those same numbers, so
// a wrong one on the stub's paths (READ_FLASH, SECTOR_DIGESTS ...) can pass end to end: the
// program and its peer agree on it. This comparison does not.
#include "loader_protocol.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

namespace sim = tamblor::sim;

struct SharedNumber {
    const char* name;
    unsigned long shared, simulator;
};

constexpr SharedNumber kSharedNumbers[] = {
    {"SLIP_END", SLIP_END, sim::SlipEnd},
    {"SLIP_ESC", SLIP_ESC, sim::SlipEsc},
    {"SLIP_ESC_END", SLIP_ESC_END, sim::SlipEscEnd},
    {"SLIP_ESC_ESC", SLIP_ESC_ESC, sim::SlipEscEsc},
    {"DIR_REQUEST", DIR_REQUEST, sim::DirRequest},
    {"DIR_RESPONSE", DIR_RESPONSE, sim::DirReply},
    {"PACKET_HEADER_LEN", PACKET_HEADER_LEN, sim::HeaderSize},
    {"FLASH_BEGIN", FLASH_BEGIN, sim::FLASH_BEGIN},
    {"FLASH_DATA", FLASH_DATA, sim::FLASH_DATA},
    {"FLASH_END", FLASH_END, sim::FLASH_END},
    {"MEM_BEGIN", MEM_BEGIN, sim::MEM_BEGIN},
    {"MEM_END", MEM_END, sim::MEM_END},
    {"MEM_DATA", MEM_DATA, sim::MEM_DATA},
    {"SYNC", SYNC, sim::SYNC},
    {"WRITE_REG", WRITE_REG, sim::WRITE_REG},
    {"READ_REG", READ_REG, sim::READ_REG},
    {"SPI_ATTACH", SPI_ATTACH, sim::SPI_ATTACH},
    {"CHANGE_BAUDRATE", CHANGE_BAUDRATE, sim::CHANGE_BAUDRATE},
    {"FLASH_DEFL_BEGIN", FLASH_DEFL_BEGIN, sim::FLASH_DEFL_BEGIN},
    {"FLASH_DEFL_DATA", FLASH_DEFL_DATA, sim::FLASH_DEFL_DATA},
    {"FLASH_DEFL_END", FLASH_DEFL_END, sim::FLASH_DEFL_END},
    {"SPI_FLASH_MD5", SPI_FLASH_MD5, sim::SPI_FLASH_MD5},
    {"GET_SECURITY_INFO", GET_SECURITY_INFO, sim::GET_SECURITY_INFO},
    {"ERASE_FLASH", ERASE_FLASH, sim::ERASE_FLASH},
    {"ERASE_REGION", ERASE_REGION, sim::ERASE_REGION},
    {"READ_FLASH", READ_FLASH, sim::READ_FLASH},
    {"SECTOR_DIGESTS", SECTOR_DIGESTS, sim::SECTOR_DIGESTS},
    {"STATUS_OK", STATUS_OK, sim::StatusOk},
    {"STATUS_FAIL", STATUS_FAIL, sim::StatusFail},
    {"CHECKSUM_SEED", CHECKSUM_SEED, sim::ChecksumSeed},
    {"FLASH_SECTOR_SIZE", FLASH_SECTOR_SIZE, sim::FlashSectorSize},
    {"FLASH_BLOCK_SIZE", FLASH_BLOCK_SIZE, sim::FlashBlockSize},
    {"MD5_DIGEST_LEN", MD5_DIGEST_LEN, sim::Md5Size},
};

TEST(SharedNumbers, MatchTheSimulatorsOwnCopy) {
    for (const SharedNumber& n : kSharedNumbers) EXPECT_EQ(n.shared, n.simulator) << n.name;
    const std::string_view greeting(reinterpret_cast<const char*>(sim::StubGreeting), sizeof sim::StubGreeting);
    EXPECT_EQ(std::string_view(STUB_GREETING), greeting);
}

}  // namespace
