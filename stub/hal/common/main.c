/* Firmware entry after the start-up code: set the chip up, greet the host, serve it forever. */
#include "chip_hal.h"

/* The stub's state with its inflate window and buffers; not zeroed at start-up, stub_init sets
 * what needs a value. */
static struct stub the_stub __attribute__((section(".noinit")));

void stub_main(void);

void stub_main(void)
{
    chip_init();
    stub_init(&the_stub, &chip_hal);
    stub_greet(&the_stub);
    for (;;) {
        if (stub_poll(&the_stub) == 0)
            (void)stub_idle(&the_stub);
    }
}
