#include "spi_flash.h"

#include "chip_hal.h"
#include "rx_ring.h"
#include "watchdogs.h"

#define SPI_CMD (STUB_SPI_BASE + 0x00u)
#define SPI_ADDR (STUB_SPI_BASE + 0x04u)
#define SPI_RD_STATUS (STUB_SPI_BASE + STUB_SPI_RD_STATUS_OFF)
#define SPI_ADDR_MASK 0xFFFFFFu
#define SPI_PP_LEN_SHIFT 24u /* the older controllers take a program's byte count in ADDR's top byte */
#define FLASH_STATUS_WIP 1u  /* the JEDEC flash's write-in-progress bit */

/* Polling intervals: the UART is served at each, so they stay short against what the FIFO lasts
 * at 2 Mbaud (0.64 ms); an erase's status is read at every fourth only (a millisecond late at
 * most, against 45 ms and more), since each read is three register accesses. */
#define ERASE_POLL_US 400u
#define ERASE_STATUS_EVERY 4u
#define PROGRAM_POLL_US 25u
#define COMMAND_POLL_US 1u
/* Give up after about twice the datasheets' worst times (a 64 KiB block 2 s, a page 3 ms). */
#define ERASE_LIMIT_US 4000000u
#define PROGRAM_LIMIT_US 10000u
#define COMMAND_LIMIT_US 1000u
#define FEED_EVERY 64u /* polls between watchdog feeds */

/* Waits until (read() & mask) is 0, looking at every `every`th poll, serving the UART at each and
 * the watchdog now and then. `waited` counts only the delays, so the limit is reached no sooner
 * than its time. */
static int wait_clear(uint32_t (*read)(void), uint32_t mask, uint32_t poll_us, uint32_t every, uint32_t limit_us)
{
    uint32_t waited = 0, polls = 0, look = 0; /* polls until the next look */
    for (;;) {
        if (look == 0) {
            if ((read() & mask) == 0)
                return 0;
            look = every;
        }
        look--;
        rx_service();
        if (waited >= limit_us)
            return -1;
        if (++polls % FEED_EVERY == 0)
            watchdogs_feed(&chip_hal, &STUB_WATCHDOGS);
        chip_delay_us(poll_us);
        waited += poll_us;
    }
}

static uint32_t command_bits(void)
{
    return REG(SPI_CMD);
}

/* Starts one controller command and waits for its bit to clear (on the controllers that wait for
 * the flash by themselves, that is the flash's whole work). */
static int command(uint32_t bit, uint32_t poll_us, uint32_t limit_us)
{
    REG(SPI_CMD) = bit;
    return wait_clear(command_bits, bit, poll_us, 1, limit_us);
}

static uint32_t flash_status(void)
{
    if (command(SPI_CMD_RDSR, COMMAND_POLL_US, COMMAND_LIMIT_US) != 0)
        return FLASH_STATUS_WIP;
    return REG(SPI_RD_STATUS);
}

static int wait_idle(uint32_t poll_us, uint32_t every, uint32_t limit_us)
{
    return wait_clear(flash_status, FLASH_STATUS_WIP, poll_us, every, limit_us);
}

int spi_flash_erase(uint32_t erase_cmd, uint32_t addr)
{
    if (command(SPI_CMD_WREN, COMMAND_POLL_US, COMMAND_LIMIT_US) != 0)
        return -1;
    REG(SPI_ADDR) = addr & SPI_ADDR_MASK;
    if (command(erase_cmd, ERASE_POLL_US, ERASE_LIMIT_US) != 0)
        return -1;
    return wait_idle(ERASE_POLL_US, ERASE_STATUS_EVERY, ERASE_LIMIT_US);
}

#ifdef STUB_SPI_W0_OFF
int spi_flash_program(uint32_t addr, uint32_t *words, uint32_t len)
{
    uint32_t i;
    if (command(SPI_CMD_WREN, COMMAND_POLL_US, COMMAND_LIMIT_US) != 0)
        return -1;
    for (i = 0; i < len / 4u; i++)
        REG(STUB_SPI_BASE + STUB_SPI_W0_OFF + 4u * i) = words[i];
    REG(SPI_ADDR) = (addr & SPI_ADDR_MASK) | (len << SPI_PP_LEN_SHIFT);
    if (command(SPI_CMD_PP, PROGRAM_POLL_US, PROGRAM_LIMIT_US) != 0)
        return -1;
    return wait_idle(PROGRAM_POLL_US, 1, PROGRAM_LIMIT_US);
}
#endif

int flash_in_pieces(uint32_t addr, uint32_t *buf, uint32_t len, uint32_t piece, flash_piece_op op)
{
    while (len > 0) {
        uint32_t n = piece - (addr & (piece - 1u));
        if (n > len)
            n = len;
        if (op(addr, buf, n) != 0)
            return -1;
        rx_service();
        addr += n;
        buf += n / 4u;
        len -= n;
    }
    return 0;
}
