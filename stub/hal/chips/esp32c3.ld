/* ESP32-C3: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40380000, LENGTH = 0x4000
    dram (rw) : ORIGIN = 0x3FC84000, LENGTH = 0x1C000
}

PROVIDE(rom_flash_read = 0x40000130); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x4000012c); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x40000128); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_block = 0x40000124); /* esp_rom_spiflash_erase_block */
PROVIDE(rom_flash_erase_chip = 0x40000120); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_unlock = 0x40000140); /* esp_rom_spiflash_unlock */
PROVIDE(rom_flash_attach = 0x40000164); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x40000134); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x40000050); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x40000090); /* software_reset */

PROVIDE(rom_get_uart_device = 0x400000b0); /* GetUartDevice */

INCLUDE sections.ld
