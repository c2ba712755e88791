/* The receive ring. Bytes enter only from the FIFO's head and leave from the ring's, so they
 * keep their order whichever of the two holds them. */
#include "chip_hal.h"
#include "rx_ring.h"

static uint8_t ring[RX_RING_SIZE] __attribute__((section(".noinit")));
static uint32_t ring_head, ring_count; /* zeroed at start-up */

/* One look at the level, then that many bytes: the level is read once per call, not per byte. */
void rx_service(void)
{
    uint32_t n = uart_fifo_level();
    if (n > RX_RING_SIZE - ring_count)
        n = RX_RING_SIZE - ring_count;
    while (n--) {
        uint32_t tail = ring_head + ring_count;
        if (tail >= RX_RING_SIZE)
            tail -= RX_RING_SIZE;
        if (!uart_fifo_byte(&ring[tail]))
            return;
        ring_count++;
    }
}

int rx_ring_take(uint8_t *byte)
{
    if (ring_count == 0)
        return uart_fifo_take(byte);
    *byte = ring[ring_head];
    if (++ring_head == RX_RING_SIZE)
        ring_head = 0;
    ring_count--;
    return 1;
}
