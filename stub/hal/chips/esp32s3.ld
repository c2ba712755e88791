/* ESP32-S3: where the stub lives, and the ROM routines it calls. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40378000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FCA0000, LENGTH = 0x20000
}

PROVIDE(rom_uart_tx = 0x40000648); /* uart_tx_one_char */
PROVIDE(rom_uart_rx = 0x40000660); /* uart_rx_one_char */
PROVIDE(rom_flash_read = 0x40000a20); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x40000a14); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x400009fc); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_block = 0x40000a08); /* esp_rom_spiflash_erase_block */
PROVIDE(rom_flash_erase_chip = 0x4000099c); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_unlock = 0x40000a2c); /* esp_rom_spiflash_unlock */
PROVIDE(rom_flash_attach = 0x40000aec); /* spi_flash_attach */
PROVIDE(rom_flash_config = 0x40000a50); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x40000600); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x400006d8); /* software_reset */

PROVIDE(rom_get_uart_device = 0x4000075c); /* GetUartDevice */

INCLUDE sections.ld
