/* HAL of the ESP8266: UART0's bytes through the ROM's call0 routines, its levels and divider
 * through registers; SPI flash erases and programs through the controller's registers (SPI0),
 * reads through the ROM. */
#include "chip_hal.h"

int rom_flash_read(uint32_t addr, uint32_t *dst, uint32_t len);
int rom_flash_erase_chip(void);
int rom_flash_unlock(void);
void rom_delay_us(uint32_t us);
void rom_software_reset(void);
int rom_uart_rx_one_char(uint8_t *byte); /* 0: a byte was there */
int rom_uart_tx_one_char(uint8_t byte);
extern uint32_t rom_flashchip[]; /* the ROM's flash descriptor: id, chip size, block, sector, page, mask */

typedef uint32_t rom_len_t;
#define UART_DIV_FRACTION 0 /* this UART has an integer divider only */
#define FLASHCHIP_SIZE_WORD 1
#define ROM_UART_BYTES

#include "direct_rom_hal.h"

void chip_init(void)
{
    watchdogs_off(&chip_hal, &STUB_WATCHDOGS);
    rom_flashchip[FLASHCHIP_SIZE_WORD] = ROM_FLASH_CHIP_SIZE;
}
