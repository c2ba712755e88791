/* ESP32-S2: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40028000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FFD0000, LENGTH = 0x19000
}

PROVIDE(rom_uart_tx = 0x40012b10); /* uart_tx_one_char */
PROVIDE(rom_uart_rx = 0x40012bf0); /* uart_rx_one_char */
PROVIDE(rom_flash_read = 0x4001728c); /* SPIRead */
PROVIDE(rom_flash_write = 0x400171cc); /* SPIWrite */
PROVIDE(rom_flash_erase_sector = 0x4001716c); /* SPIEraseSector */
PROVIDE(rom_flash_erase_block = 0x4001710c); /* SPIEraseBlock */
PROVIDE(rom_flash_erase_chip = 0x400170ec); /* SPIEraseChip */
PROVIDE(rom_flash_unlock = 0x40016e88); /* SPIUnlock */
PROVIDE(rom_flash_attach = 0x40017004); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x40017500); /* SPIParamCfg */
PROVIDE(rom_delay_us = 0x4000d888); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x40010068); /* software_reset */

INCLUDE sections.ld
