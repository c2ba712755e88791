/* The HAL's operation table, the same for every family: the file that includes it (once, behind
 * its operations) defines each operation under these names, RX_RING_SIZE and SERIAL_PORT. */
#ifndef STUB_CHIP_HAL_TABLE_H
#define STUB_CHIP_HAL_TABLE_H

const struct stub_hal chip_hal = {
    .user = 0,
    .uart_rx_poll = uart_rx_poll,
    .uart_tx = uart_tx,
    .uart_tx_flush = uart_tx_flush,
    .uart_set_baud = uart_set_baud,
    .flash_read = flash_read,
    .flash_write = flash_write,
    .flash_erase_sector = flash_erase_sector,
    .flash_erase_chip = flash_erase_chip,
    .flash_unlock = flash_unlock,
    .flash_size = 0,
    .reg_read = reg_read,
    .reg_write = reg_write,
    .delay_us = delay_us,
    .watchdog_feed = watchdog_feed,
    .reboot = reboot,
    .flash_erase_block = flash_erase_block,
    .rx_ring_size = RX_RING_SIZE,
    .rx_service = uart_rx_service,
    .serial_port = SERIAL_PORT,
};

#endif
