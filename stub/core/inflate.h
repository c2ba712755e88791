/* A resumable zlib (RFC 1950/1951) decoder: input arrives in pieces of any size, output goes
 * through a 32 KiB circular window to a sink. */
#ifndef STUB_INFLATE_H
#define STUB_INFLATE_H

#include <stdint.h>

#define INFLATE_WINDOW_SIZE 32768u

/* Receives decoded bytes in window order. Every call but the last of a stream has a length that
 * is a multiple of 4 and starts 4-aligned in the window. Returns 0, or a code that stops decoding. */
typedef int (*inflate_sink)(void *user, const uint8_t *data, uint32_t len);
/* Called after every INFLATE_TICK_BYTES of output, so that long decoding can let other work in
 * (a firmware moves the UART's received bytes to RAM before its FIFO overflows). */
typedef void (*inflate_tick)(void *user);
#define INFLATE_TICK_BYTES 32u

/* inflate_feed results. */
#define INFLATE_MORE 0    /* all input taken, the stream goes on */
#define INFLATE_DONE 1    /* stream ended and its checksum matched; later input was ignored */
#define INFLATE_BAD (-1)  /* corrupt stream */
#define INFLATE_SINK (-2) /* the sink refused; its code is in sink_error */

struct huffman {
    uint16_t count[16];
    uint16_t symbol[288];
};

struct huffman_dist {
    uint16_t count[16];
    uint16_t symbol[32];
};

struct inflater {
    uint8_t *window;
    inflate_sink sink;
    void *sink_user;
    int sink_error;
    inflate_tick tick; /* optional; inflate_init clears it, its user is sink_user */
    uint32_t state;
    uint32_t bitbuf, bitcnt;
    uint32_t last_block;
    uint32_t remaining; /* stored bytes or match bytes still to copy */
    uint32_t dist;
    uint32_t sym;
    uint32_t nlen, ndist, ncode, index;
    uint32_t wpos, flushed; /* write position and start of unflushed output, in the window */
    uint32_t total_out;
    uint32_t adler_a, adler_b, adler_in;
    uint8_t lengths[320];
    struct huffman lencode;
    struct huffman_dist distcode;
};

void inflate_init(struct inflater *z, uint8_t *window, inflate_sink sink, void *sink_user);
int inflate_feed(struct inflater *z, const uint8_t *in, uint32_t len);
int inflate_done(const struct inflater *z);

#endif
