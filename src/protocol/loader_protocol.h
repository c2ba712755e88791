/* The numbers of the serial loader protocol that the program and the flasher stub both use, in one
 * copy: C99 for the stub's compilers, C++ for the program. Enumerations rather than macros: in the
 * program they are names that an inner scope can hide, not text the preprocessor puts everywhere.
 * The two macros, the greeting (a text) and the ring slot (it sizes the stub's static buffers),
 * carry the stub's prefix.
 *
 * The simulator keeps its own copy (sim/protocol.h) on purpose: it is the independent peer, so a
 * wrong number here still fails against it (sim/tests/shared_numbers_test.cpp compares the two). */
#ifndef TAMBLOR_LOADER_PROTOCOL_H
#define TAMBLOR_LOADER_PROTOCOL_H

/* SLIP framing bytes (RFC 1055). */
enum slip_byte {
    SLIP_END = 0xC0,
    SLIP_ESC = 0xDB,
    SLIP_ESC_END = 0xDC, /* DB DC stands for C0 inside a frame */
    SLIP_ESC_ESC = 0xDD, /* DB DD stands for DB */
};

/* The packet's direction byte. */
enum packet_direction {
    DIR_REQUEST = 0x00,
    DIR_RESPONSE = 0x01,
};

/* Opcodes, named as the chip's protocol names them; 0xD0 on are the stub's own. */
enum loader_opcode {
    FLASH_BEGIN = 0x02,
    FLASH_DATA = 0x03,
    FLASH_END = 0x04,
    MEM_BEGIN = 0x05,
    MEM_END = 0x06,
    MEM_DATA = 0x07,
    SYNC = 0x08,
    WRITE_REG = 0x09,
    READ_REG = 0x0A,
    SPI_ATTACH = 0x0D,
    CHANGE_BAUDRATE = 0x0F,
    FLASH_DEFL_BEGIN = 0x10,
    FLASH_DEFL_DATA = 0x11,
    FLASH_DEFL_END = 0x12,
    SPI_FLASH_MD5 = 0x13,
    GET_SECURITY_INFO = 0x14,
    ERASE_FLASH = 0xD0,
    ERASE_REGION = 0xD1,
    READ_FLASH = 0xD2,
    SECTOR_DIGESTS = 0xD3, /* the MD5 of each sector piece of a range */
};

/* The reply's status trailer: its first byte, and the length of the stub's trailer (that byte and
 * an error code). */
enum reply_status {
    STATUS_OK = 0x00,
    STATUS_FAIL = 0x01,
    STUB_STATUS_LEN = 2,
};

/* Error codes the stub sends in the second trailer byte. */
enum stub_error {
    STUB_OK = 0x00,
    STUB_BAD_DATA_LEN = 0xC0,
    STUB_BAD_DATA_CHECKSUM = 0xC1,
    STUB_BAD_BLOCKSIZE = 0xC2,
    STUB_INVALID_COMMAND = 0xC3,
    STUB_FAILED_SPI_OP = 0xC4,
    STUB_FAILED_SPI_UNLOCK = 0xC5,
    STUB_NOT_IN_FLASH_MODE = 0xC6,
    STUB_INFLATE_ERROR = 0xC7,
    STUB_NOT_ENOUGH_DATA = 0xC8,
    STUB_TOO_MUCH_DATA = 0xC9,
    STUB_CMD_NOT_IMPLEMENTED = 0xFF,
};

/* Sizes and seeds. */
enum loader_size {
    PACKET_HEADER_LEN = 8,
    BLOCK_HEADER_LEN = 16, /* a data block's size, sequence and two zero words */
    CHECKSUM_SEED = 0xEF,  /* of a data block's XOR checksum */
    FLASH_SECTOR_SIZE = 0x1000,
    FLASH_BLOCK_SIZE = 0x10000, /* an erase block */
    MD5_DIGEST_LEN = 16,
    DIGESTS_PER_FRAME = 16,  /* SECTOR_DIGESTS: digests in each frame after the reply */
    STUB_MAX_BLOCK = 0x4000, /* the largest data block the stub takes */
};

/* The one frame a freshly started stub sends (without the string's terminator). */
#define STUB_GREETING "OHAI"

/* The stub's receive ring holds request frames of a write's announced block size in slots this
 * large: the headers, the block and room for the frame's ENDs and escapes. The host cuts data
 * blocks so that each SLIP-framed request fits one. */
#define STUB_RING_SLOT(block_size) (PACKET_HEADER_LEN + BLOCK_HEADER_LEN + (block_size) + 64u)

#endif
