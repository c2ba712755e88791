/* The flasher stub: one portable core that serves the serial loader protocol over a HAL.
 *
 * Event driven: give it every received byte with stub_feed (a host program) or let stub_poll
 * drain the UART (firmware). Replies, read-flash packets and flash work all happen inside
 * those calls, through the HAL. */
#ifndef STUB_STUB_H
#define STUB_STUB_H

#include <stdint.h>

#include "hal.h"
#include "inflate.h"
#include "loader_protocol.h"
#include "md5.h"

#define STUB_MAX_PACKET 0x1000u /* largest read packet, bytes */
#define STUB_MAX_IN_FLIGHT 64u  /* read packets sent ahead of the acknowledgements, at most */
#define STUB_RX_SIZE (PACKET_HEADER_LEN + BLOCK_HEADER_LEN + STUB_MAX_BLOCK)
#define STUB_SCRATCH_SIZE (STUB_MAX_PACKET + PACKET_HEADER_LEN)
/* A receive ring this large holds the largest request frame as it crosses the wire (host writers
 * cut data blocks so that their SLIP-framed request stays within it): with one, the core answers
 * a data block before its flash work, and the host's next block arrives while it works. A ring of
 * n times this size lets the host send n blocks ahead of their answers (the begin reply says n);
 * a host announcing smaller blocks gets a slot of STUB_RING_SLOT(its block size) each. */
#define STUB_RING_MIN STUB_RING_SLOT(STUB_MAX_BLOCK)

/* A flash write between a begin and its end. */
struct stub_write {
    uint8_t active;
    uint8_t deflate;
    uint8_t finished; /* deflate: the stream has ended */
    uint8_t ended;    /* the last write was closed by an end without reboot (a repeat is answered again) */
    uint32_t addr, size, written;
    uint32_t blocks, block_size, next_seq, last_checksum, prev_checksum;
    uint32_t erased_to; /* flash below this address (from addr's sector on) is erased */
    uint32_t quiet;     /* bytes programmed since the last keep-alive byte */
    uint8_t failed;     /* the flash work of an answered block failed with this code */
};

/* Whole sectors that SECTOR_DIGESTS read all 0xFF, from `base` on: a write there needs no blank
 * check. The stub's own programs clear their sectors' bits; WRITE_REG (the flash controller's
 * registers) clears them all. */
#define STUB_BLANK_MAP_SECTORS 1024u
struct stub_blank {
    uint32_t base, sectors;
    uint8_t map[STUB_BLANK_MAP_SECTORS / 8u];
};

/* The MD5 of a write's range, taken in address order while the stub waits for the host: the check
 * the host asks for after the write then reads only what is left. Dropped by anything else that
 * changes the flash. */
struct stub_hash {
    uint8_t valid;
    uint32_t addr, len; /* [addr, addr + len) is in md5 */
    struct md5 md5;
};

/* A READ_FLASH transfer waiting for acknowledgements. */
struct stub_read {
    uint8_t active;
    uint32_t addr, len, sent, acked, packet, in_flight;
    struct md5 md5;
};

struct stub {
    const struct stub_hal *hal;
    uint8_t rx_state;
    uint8_t rx_overflow;
    uint8_t unlocked;
    uint32_t rx_len;
    struct stub_write w;
    struct stub_read r;
    struct stub_hash h;
    struct stub_blank b;
    struct inflater z;
    uint32_t rx[STUB_RX_SIZE / 4u];
    uint32_t scratch[STUB_SCRATCH_SIZE / 4u];
    uint32_t window[INFLATE_WINDOW_SIZE / 4u];
};

void stub_init(struct stub *s, const struct stub_hal *hal);
/* Sends the greeting frame "OHAI". */
void stub_greet(struct stub *s);
/* Takes one byte received from the host. */
void stub_feed(struct stub *s, uint8_t byte);
/* Feeds every byte the UART holds now; returns how many. */
uint32_t stub_poll(struct stub *s);
/* Work for the time no byte waits: hashes a piece of what the last write put into the flash.
 * Returns 0 when there is none left. */
int stub_idle(struct stub *s);

/* Scales a UART divider (in 1/16 units) from one baud rate to another, without a hardware divider. */
uint32_t stub_scale_divider(uint32_t div16, uint32_t old_baud, uint32_t new_baud);
/* Unsigned 32-bit division by shift and subtract (some chips' toolchains have no helper for it). */
uint32_t stub_udiv(uint32_t n, uint32_t d);

#endif
