/* ESP8266: where the stub lives, and the ROM routines it calls. The first 256 bytes of data RAM
 * are left alone: the loader may keep something there while it still runs. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40100000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FFE8100, LENGTH = 0x13F00
}

PROVIDE(rom_uart_tx_one_char = 0x40003b30); /* uart_tx_one_char */
PROVIDE(rom_uart_rx_one_char = 0x40003b8c); /* uart_rx_one_char */
PROVIDE(rom_flash_read = 0x40004b1c); /* SPIRead */
PROVIDE(rom_flash_write = 0x40004a4c); /* SPIWrite */
PROVIDE(rom_flash_erase_sector = 0x40004a00); /* SPIEraseSector */
PROVIDE(rom_flash_erase_block = 0x400049b4); /* SPIEraseBlock */
PROVIDE(rom_flash_erase_chip = 0x40004984); /* SPIEraseChip */
PROVIDE(rom_flash_unlock = 0x40004878); /* SPIUnlock */
PROVIDE(rom_delay_us = 0x40002ecc); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x4000264c); /* software_reset */
PROVIDE(rom_flashchip = 0x3fffc714); /* flashchip */

INCLUDE sections.ld
