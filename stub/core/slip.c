#include "stub_internal.h"

enum { RX_HUNT, RX_FRAME, RX_ESCAPE, RX_DISCARD };

void slip_tx_end(struct stub *s)
{
    s->hal->uart_tx(s->hal->user, SLIP_END);
}

/* Writes no END itself, so one frame can be built from several calls, as send_reply does. */
void slip_tx_bytes(struct stub *s, const uint8_t *data, uint32_t len)
{
    const struct stub_hal *h = s->hal;
    uint32_t i;
    for (i = 0; i < len; i++) {
        uint8_t b = data[i];
        if (b == SLIP_END) {
            h->uart_tx(h->user, SLIP_ESC);
            h->uart_tx(h->user, SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            h->uart_tx(h->user, SLIP_ESC);
            h->uart_tx(h->user, SLIP_ESC_ESC);
        } else {
            h->uart_tx(h->user, b);
        }
    }
}

void slip_tx_frame(struct stub *s, const uint8_t *data, uint32_t len)
{
    slip_tx_end(s);
    slip_tx_bytes(s, data, len);
    slip_tx_end(s);
}

void send_reply(struct stub *s, uint8_t opcode, uint32_t value, const uint8_t *data, uint32_t len, uint8_t error)
{
    uint32_t total = len + STUB_STATUS_LEN;
    uint8_t head[PACKET_HEADER_LEN];
    uint8_t trailer[STUB_STATUS_LEN];

    head[0] = DIR_RESPONSE;
    head[1] = opcode;
    head[2] = (uint8_t)total;
    head[3] = (uint8_t)(total >> 8);
    head[4] = (uint8_t)value;
    head[5] = (uint8_t)(value >> 8);
    head[6] = (uint8_t)(value >> 16);
    head[7] = (uint8_t)(value >> 24);
    trailer[0] = (uint8_t)(error == STUB_OK ? STATUS_OK : STATUS_FAIL);
    trailer[1] = error;
    slip_tx_end(s);
    slip_tx_bytes(s, head, sizeof head);
    slip_tx_bytes(s, data, len);
    slip_tx_bytes(s, trailer, sizeof trailer);
    slip_tx_end(s);
}

void stub_greet(struct stub *s)
{
    static const uint8_t greeting[sizeof STUB_GREETING - 1] = STUB_GREETING;
    slip_tx_frame(s, greeting, sizeof greeting);
}

/* The frame is handed over in place, not copied, so it stays intact only until further bytes are
   fed. */
static void frame_done(struct stub *s)
{
    uint8_t *buf = (uint8_t *)s->rx;
    uint32_t len = s->rx_len;

    s->rx_len = 0;
    if (s->rx_overflow) {
        /* Too long to be any request we serve: say so if the header names the request. */
        s->rx_overflow = 0;
        if (buf[0] == DIR_REQUEST)
            send_reply(s, buf[1], 0, 0, 0, STUB_BAD_DATA_LEN);
        return;
    }
    /* Back-to-back ENDs, one closing a frame and one opening the next, make an empty frame, which
       is ignored. */
    if (len > 0)
        handle_frame(s, buf, len);
}

void stub_feed(struct stub *s, uint8_t byte)
{
    uint8_t *buf = (uint8_t *)s->rx;

    switch (s->rx_state) {
    case RX_HUNT:
        if (byte == SLIP_END) {
            s->rx_state = RX_FRAME;
            s->rx_len = 0;
            s->rx_overflow = 0;
        }
        return;
    case RX_DISCARD:
        /* After a bad escape the rest of the frame is dropped; its END may open the next one. */
        if (byte == SLIP_END) {
            s->rx_state = RX_FRAME;
            s->rx_len = 0;
            s->rx_overflow = 0;
        }
        return;
    case RX_ESCAPE:
        if (byte == SLIP_ESC_END) {
            byte = SLIP_END;
        } else if (byte == SLIP_ESC_ESC) {
            byte = SLIP_ESC;
        } else {
            /* A bare END after ESC drops the partial frame and starts a new one; another wrong
               byte discards all input up to the next END. */
            s->rx_state = byte == SLIP_END ? RX_FRAME : RX_DISCARD;
            s->rx_len = 0;
            s->rx_overflow = 0;
            return;
        }
        /* The decoded byte goes straight to the store below, so an escaped END is kept as data and
           does not close the frame. */
        s->rx_state = RX_FRAME;
        break;
    default:
        if (byte == SLIP_END) {
            /* An END both closes a frame and may open the next: stay in the frame state. */
            frame_done(s);
            return;
        }
        if (byte == SLIP_ESC) {
            s->rx_state = RX_ESCAPE;
            return;
        }
        break;
    }
    /* Excess bytes are dropped but remembered in rx_overflow; the header at the start survives for
       frame_done's error reply. */
    if (s->rx_len < STUB_RX_SIZE)
        buf[s->rx_len++] = byte;
    else
        s->rx_overflow = 1;
}

uint32_t stub_poll(struct stub *s)
{
    uint32_t n = 0;
    uint8_t b;
    while (s->hal->uart_rx_poll(s->hal->user, &b)) {
        stub_feed(s, b);
        n++;
    }
    return n;
}
