/* HAL of the ESP8266: UART0 through its FIFO and status registers, SPI flash erases and programs
 * through the controller's registers (SPI0), reads through the ROM's call0 routines. */
#include "chip_hal.h"

int rom_flash_read(uint32_t addr, uint32_t *dst, uint32_t len);
int rom_flash_erase_chip(void);
int rom_flash_unlock(void);
void rom_delay_us(uint32_t us);
void rom_software_reset(void);
extern uint32_t rom_flashchip[]; /* the ROM's flash descriptor: id, chip size, block, sector, page, mask */

typedef uint32_t rom_len_t;
#define UART_DIV_FRACTION 0 /* this UART has an integer divider only */
#define FLASHCHIP_SIZE_WORD 1

#include "direct_rom_hal.h"

void chip_init(void)
{
    watchdogs_off(&chip_hal, &STUB_WATCHDOGS);
    rom_flashchip[FLASHCHIP_SIZE_WORD] = ROM_FLASH_CHIP_SIZE;
}
