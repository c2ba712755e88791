/* ESP32-P4: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x4FF10000, LENGTH = 0x4000
    dram (rw) : ORIGIN = 0x4FF50000, LENGTH = 0x20000
}

PROVIDE(rom_flash_read = 0x4fc00158); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x4fc00154); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x4fc0014c); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_block = 0x4fc00150); /* esp_rom_spiflash_erase_block */
PROVIDE(rom_flash_erase_chip = 0x4fc0012c); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_unlock = 0x4fc0015c); /* esp_rom_spiflash_unlock */
PROVIDE(rom_flash_attach = 0x4fc001e8); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x4fc00168); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x4fc0003c); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x4fc00094); /* software_reset */

PROVIDE(rom_get_uart_device = 0x4fc000b4); /* GetUartDevice */

INCLUDE sections.ld
