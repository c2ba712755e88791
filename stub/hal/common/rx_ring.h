/* The firmware's receive ring: what the UART's 128-byte RX FIFO takes in while the core works
 * (flash erases and programs, inflating) is moved here before the FIFO overflows, so the host
 * may send data blocks ahead of their answers. */
#ifndef STUB_RX_RING_H
#define STUB_RX_RING_H

#include <stdint.h>

#include "stub.h"

/* Request frames of STUB_RING_MIN bytes a chip's ring holds: two, and one on the ESP8266, whose
 * RAM below its ROM's data has room for no more. The simulator's stub takes the same. */
#define STUB_ESP8266_ID 66u
#define STUB_RING_FRAMES(stub_id) ((stub_id) == STUB_ESP8266_ID ? 1u : 2u)

#ifdef STUB_CHIP_ID
#define RX_RING_SIZE (STUB_RING_FRAMES(STUB_CHIP_ID) * STUB_RING_MIN)
#endif

/* Each family's HAL: takes one byte from the UART's RX FIFO if it holds one (the wait for the
 * host polls this); and, for moving bytes in bulk, the FIFO's level and one byte of it. */
int uart_fifo_take(uint8_t *byte);
uint32_t uart_fifo_level(void);
int uart_fifo_byte(uint8_t *byte);

/* Moves every byte the FIFO holds into the ring (as far as it has room). */
void rx_service(void);
/* The oldest received byte: from the ring first, then from the FIFO; 0 when there is none. */
int rx_ring_take(uint8_t *byte);

#endif
