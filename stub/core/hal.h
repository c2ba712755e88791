/* What the stub core needs from the chip (or from a host program that plays the chip).
 *
 * One table of operations, given to stub_init. Flash operations take a 4-aligned address, a
 * length that is a multiple of 4 and a 4-aligned buffer, and return 0 on success. Operations
 * marked optional may be null. */
#ifndef STUB_HAL_H
#define STUB_HAL_H

#include <stdint.h>

struct stub_hal {
    void *user; /* handed back to every operation */

    /* UART: take one received byte if there is one (1) or report none (0), without waiting. */
    int (*uart_rx_poll)(void *user, uint8_t *byte);
    /* UART: queue one byte for sending; waits while the transmitter is full. */
    void (*uart_tx)(void *user, uint8_t byte);
    /* UART: wait until every queued byte has left the wire. */
    void (*uart_tx_flush)(void *user);
    /* UART: switch to new_baud; old_baud is the rate in use (0 when unknown). */
    void (*uart_set_baud)(void *user, uint32_t new_baud, uint32_t old_baud);

    int (*flash_read)(void *user, uint32_t addr, uint32_t *buf, uint32_t len);
    int (*flash_write)(void *user, uint32_t addr, const uint32_t *buf, uint32_t len);
    int (*flash_erase_sector)(void *user, uint32_t addr); /* addr: start of a 4 KiB sector */
    int (*flash_erase_chip)(void *user);
    int (*flash_unlock)(void *user);    /* optional: clear write protection */
    uint32_t (*flash_size)(void *user); /* optional: bytes of flash, 0 when not known */

    uint32_t (*reg_read)(void *user, uint32_t addr);
    void (*reg_write)(void *user, uint32_t addr, uint32_t value);

    void (*delay_us)(void *user, uint32_t us);
    void (*watchdog_feed)(void *user); /* optional */
    void (*reboot)(void *user);        /* optional; does not return on a chip */

    int (*flash_erase_block)(void *user, uint32_t addr); /* optional: a 64 KiB block, aligned */
    /* Bytes the UART's receive interrupt keeps in RAM while the core works (flash erases and
     * programs block it for up to 150 ms); 0 when only the UART's FIFO holds them. */
    uint32_t rx_ring_size;
    /* optional: moves what the UART's FIFO holds into that ring. Called during long CPU work
     * (inflating, checksums) at intervals the FIFO outlasts at the fastest line rate. */
    void (*rx_service)(void *user);
    /* optional: the ROM's serial id of the port the stub answers on (0: UART0), the value of the
     * rate change's answer, so a host learns that a chip's own USB port carries it. SYNC answers
     * 0 on every port: by that a later connection knows the stub still runs. */
    uint32_t (*serial_port)(void *user);
};

#endif
