/* ESP32: where the stub lives, and the ROM routines it calls. Data RAM from 0x3FFC4000: in download
 * mode the ROM keeps its own buffer at 0x3FFC0000-0x3FFC27FF, which does not hold what MEM_DATA
 * wrote there. */
MEMORY
{
    iram (rx) : ORIGIN = 0x40080400, LENGTH = 0x7C00
    dram (rw) : ORIGIN = 0x3FFC4000, LENGTH = 0x1B000
}

PROVIDE(rom_uart_tx = 0x40009200); /* uart_tx_one_char */
PROVIDE(rom_uart_rx = 0x400092d0); /* uart_rx_one_char */
PROVIDE(rom_flash_read = 0x40062ed8); /* esp_rom_spiflash_read */
PROVIDE(rom_flash_write = 0x40062d50); /* esp_rom_spiflash_write */
PROVIDE(rom_flash_erase_sector = 0x40062ccc); /* esp_rom_spiflash_erase_sector */
PROVIDE(rom_flash_erase_chip = 0x40062c14); /* esp_rom_spiflash_erase_chip */
PROVIDE(rom_flash_attach = 0x40062a6c); /* esp_rom_spiflash_attach */
PROVIDE(rom_flash_config = 0x40063238); /* esp_rom_spiflash_config_param */
PROVIDE(rom_delay_us = 0x40008534); /* ets_delay_us */
PROVIDE(rom_software_reset = 0x4000824c); /* software_reset */

INCLUDE sections.ld
