/* ESP32-H2: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40800000, LENGTH = 0x4000
    dram (rw) : ORIGIN = 0x40830000, LENGTH = 0x1B000
}

PROVIDE(rom_flash_read = 0x40000148); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x40000144); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x4000013c); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_block = 0x40000140); /* esp_rom_spiflash_erase_block */
PROVIDE(rom_flash_erase_chip = 0x4000011c); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_unlock = 0x4000014c); /* esp_rom_spiflash_unlock */
PROVIDE(rom_flash_attach = 0x400001d4); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x40000158); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x40000040); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x40000090); /* software_reset */

PROVIDE(rom_get_uart_device = 0x400000b4); /* GetUartDevice */

INCLUDE sections.ld
