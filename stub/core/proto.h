/* Wire numbers of the serial loader protocol as the stub speaks it. */
#ifndef STUB_PROTO_H
#define STUB_PROTO_H

/* SLIP framing bytes. */
#define SLIP_END 0xC0u
#define SLIP_ESC 0xDBu
#define SLIP_ESC_END 0xDCu
#define SLIP_ESC_ESC 0xDDu

/* Packet direction byte. */
#define DIR_REQUEST 0x00u
#define DIR_RESPONSE 0x01u

/* Opcodes. */
#define FLASH_BEGIN 0x02u
#define FLASH_DATA 0x03u
#define FLASH_END 0x04u
#define MEM_BEGIN 0x05u
#define MEM_END 0x06u
#define MEM_DATA 0x07u
#define SYNC 0x08u
#define WRITE_REG 0x09u
#define READ_REG 0x0Au
#define CHANGE_BAUDRATE 0x0Fu
#define FLASH_DEFL_BEGIN 0x10u
#define FLASH_DEFL_DATA 0x11u
#define FLASH_DEFL_END 0x12u
#define SPI_FLASH_MD5 0x13u
#define GET_SECURITY_INFO 0x14u
#define ERASE_FLASH 0xD0u
#define ERASE_REGION 0xD1u
#define READ_FLASH 0xD2u
#define SECTOR_DIGESTS 0xD3u

/* Status trailer: first byte. */
#define STATUS_OK 0x00u
#define STATUS_FAIL 0x01u

/* Error codes the stub sends in the second trailer byte. */
#define STUB_OK 0x00u
#define STUB_BAD_DATA_LEN 0xC0u
#define STUB_BAD_DATA_CHECKSUM 0xC1u
#define STUB_BAD_BLOCKSIZE 0xC2u
#define STUB_INVALID_COMMAND 0xC3u
#define STUB_FAILED_SPI_OP 0xC4u
#define STUB_FAILED_SPI_UNLOCK 0xC5u
#define STUB_NOT_IN_FLASH_MODE 0xC6u
#define STUB_INFLATE_ERROR 0xC7u
#define STUB_NOT_ENOUGH_DATA 0xC8u
#define STUB_TOO_MUCH_DATA 0xC9u
#define STUB_CMD_NOT_IMPLEMENTED 0xFFu

/* Sizes. */
#define PACKET_HEADER_LEN 8u
#define BLOCK_HEADER_LEN 16u
#define CHECKSUM_SEED 0xEFu
#define FLASH_SECTOR_SIZE 0x1000u
#define FLASH_BLOCK_SIZE 0x10000u
#define MD5_DIGEST_LEN 16u
#define DIGESTS_PER_FRAME 16u /* SECTOR_DIGESTS: digests in each frame after the reply */

#endif
