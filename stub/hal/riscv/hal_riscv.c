/* HAL of the RISC-V chips (C2, C3, C6, H2, P4): UART0 through its FIFO and status registers,
 * SPI flash erases through the controller's registers, reads and programs through the ROM's
 * routines (addresses from the chip's linker file). The chip's header, given with -include,
 * names the UART block and the flash controller. */
#include "chip_hal.h"

int rom_flash_read(uint32_t addr, uint32_t *dst, int32_t len);
int rom_flash_write(uint32_t addr, const uint32_t *src, int32_t len);
int rom_flash_erase_chip(void);
int rom_flash_unlock(void);
void rom_flash_attach(uint32_t ishspi, int legacy);
int rom_flash_config(uint32_t id, uint32_t size, uint32_t block, uint32_t sector, uint32_t page, uint32_t mask);
void rom_delay_us(uint32_t us);
void rom_software_reset(void);

typedef int32_t rom_len_t;
#define UART_DIV_FRACTION 1

#include "direct_rom_hal.h"

void chip_init(void)
{
#ifdef STUB_USJ_BASE
    usj_choose();
#endif
    watchdogs_off(&chip_hal, &STUB_WATCHDOGS);
    rom_flash_attach(0, 0);
    (void)rom_flash_config(0, ROM_FLASH_CHIP_SIZE, ROM_FLASH_BLOCK_SIZE, FLASH_SECTOR_SIZE, ROM_FLASH_PAGE_SIZE,
                           ROM_FLASH_STATUS_MASK);
}
