/* ESP32-C6: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40800000, LENGTH = 0x4000
    dram (rw) : ORIGIN = 0x40840000, LENGTH = 0x20000
}

PROVIDE(rom_flash_read = 0x40000150); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x4000014c); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x40000144); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_block = 0x40000148); /* esp_rom_spiflash_erase_block */
PROVIDE(rom_flash_erase_chip = 0x40000124); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_unlock = 0x40000154); /* esp_rom_spiflash_unlock */
PROVIDE(rom_flash_attach = 0x400001dc); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x40000160); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x40000040); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x40000090); /* software_reset */

PROVIDE(rom_get_uart_device = 0x400000b4); /* GetUartDevice */

INCLUDE sections.ld
