#include "stub_internal.h"

#define DEFAULT_BAUD 115200u
#define REG_WRITE_LEN 16u
#define KEEPALIVE_BYTE 0x00u

void stub_init(struct stub *s, const struct stub_hal *hal)
{
    s->hal = hal;
    s->rx_state = 0;
    s->rx_overflow = 0;
    s->unlocked = 0;
    s->rx_len = 0;
    s->w.active = 0;
    s->w.failed = 0;
    s->w.ended = 0;
    s->r.active = 0;
    s->h.valid = 0;
    s->b.sectors = 0;
}

void stub_rx_service(struct stub *s)
{
    if (s->hal->rx_service)
        s->hal->rx_service(s->hal->user);
}

void stub_busy(struct stub *s)
{
    if (s->hal->watchdog_feed)
        s->hal->watchdog_feed(s->hal->user);
}

int flash_range_ok(const struct stub *s, uint32_t addr, uint32_t len)
{
    uint32_t size = s->hal->flash_size ? s->hal->flash_size(s->hal->user) : 0;
    if (addr + len < addr)
        return 0;
    return size == 0 || (addr <= size && len <= size - addr);
}

void stub_keepalive(struct stub *s)
{
    s->hal->uart_tx(s->hal->user, KEEPALIVE_BYTE);
}

uint32_t stub_udiv(uint32_t n, uint32_t d)
{
    uint32_t q = 0, r = 0;
    int i;
    if (d == 0)
        return 0xFFFFFFFFu;
    for (i = 31; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1u);
        if (r >= d) {
            r -= d;
            q |= 1u << i;
        }
    }
    return q;
}

uint32_t stub_scale_divider(uint32_t div16, uint32_t old_baud, uint32_t new_baud)
{
    /* clock * 16 = div16 * old_baud fits 32 bits for every chip's UART clock (at most 80 MHz * 16...
     * 1.28e9); round to the nearest divider. */
    uint32_t clk16 = div16 * old_baud;
    return stub_udiv(clk16 + (new_baud >> 1), new_baud);
}

static uint8_t write_regs(struct stub *s, const uint8_t *p, uint32_t len)
{
    const struct stub_hal *h = s->hal;
    if (len == 0 || (len & (REG_WRITE_LEN - 1u)) != 0)
        return STUB_BAD_DATA_LEN;
    for (; len >= REG_WRITE_LEN; p += REG_WRITE_LEN, len -= REG_WRITE_LEN) {
        uint32_t addr = get_u32(p), value = get_u32(p + 4), mask = get_u32(p + 8), delay = get_u32(p + 12);
        if (mask != 0xFFFFFFFFu)
            value = (h->reg_read(h->user, addr) & ~mask) | (value & mask);
        h->reg_write(h->user, addr, value);
        if (delay != 0)
            h->delay_us(h->user, delay);
    }
    return STUB_OK;
}

/* These requests carry no checksum: the reply's value field echoes the XOR of their payload
 * words, so that a host sees a request damaged on the way in (a begin at a wrong address, a read
 * of another range) before any data follows it. */
static uint32_t payload_echo(const uint8_t *p, uint32_t len)
{
    uint32_t echo = 0;
    for (; len >= 4u; p += 4, len -= 4u)
        echo ^= get_u32(p);
    return echo;
}

static void change_baud(struct stub *s, const uint8_t *p, uint32_t len)
{
    uint32_t new_baud, old_baud;
    if (len != 8u) {
        send_reply(s, CHANGE_BAUDRATE, 0, 0, 0, STUB_BAD_DATA_LEN);
        return;
    }
    new_baud = get_u32(p);
    old_baud = get_u32(p + 4);
    if (new_baud == 0) {
        send_reply(s, CHANGE_BAUDRATE, 0, 0, 0, STUB_INVALID_COMMAND);
        return;
    }
    /* The reply still goes out at the old rate; the host switches once it has it. Its value names
     * the port: on a USB one the rate changes nothing. */
    send_reply(s, CHANGE_BAUDRATE, s->hal->serial_port ? s->hal->serial_port(s->hal->user) : 0, 0, 0, STUB_OK);
    s->hal->uart_tx_flush(s->hal->user);
    s->hal->uart_set_baud(s->hal->user, new_baud, old_baud != 0 ? old_baud : DEFAULT_BAUD);
}

/* The ring's share of one request frame of the write's announced block size. */
static uint32_t ring_slot(const struct stub *s)
{
    uint32_t block = s->w.block_size ? s->w.block_size : STUB_MAX_BLOCK;
    return STUB_RING_SLOT(block);
}

static void handle_request(struct stub *s, uint8_t op, uint32_t value, const uint8_t *p, uint32_t len)
{
    const struct stub_hal *h = s->hal;
    uint8_t err = STUB_OK, digest[MD5_DIGEST_LEN];
    uint32_t result = 0;
    int reboot = 0, work = 0;

    switch (op) {
    case SYNC:
        /* 0: a host that connects while the stub still runs knows it by that. */
        break;
    case READ_REG:
        if (len != 4u)
            err = STUB_BAD_DATA_LEN;
        else
            result = h->reg_read(h->user, get_u32(p));
        break;
    case WRITE_REG:
        /* The flash controller's registers can change the flash behind the hash's back. */
        hash_drop(s);
        s->b.sectors = 0;
        err = write_regs(s, p, len);
        result = payload_echo(p, len);
        break;
    case CHANGE_BAUDRATE: change_baud(s, p, len); return;
    case FLASH_BEGIN:
    case FLASH_DEFL_BEGIN:
        err = flash_begin(s, p, len, op == FLASH_DEFL_BEGIN);
        result = payload_echo(p, len);
        if (err == STUB_OK) {
            /* One data word tells the host how many data blocks of the size it announced the ring
             * takes at once, so how many it may send ahead of their answers (0: answered after
             * their work, one at a time). */
            uint32_t n = stub_udiv(h->rx_ring_size, ring_slot(s));
            uint8_t word[4] = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
            send_reply(s, op, result, word, sizeof word, err);
            return;
        }
        break;
    case FLASH_DATA:
    case FLASH_DEFL_DATA:
        /* The answer names its block (the XOR of the block header's words): with blocks in flight
         * and blocks sent again, a late answer to an earlier one must not pass for this one's. */
        result = payload_echo(p, len < BLOCK_HEADER_LEN ? len : BLOCK_HEADER_LEN);
        err = flash_data(s, p, len, value, op == FLASH_DEFL_DATA, &work);
        if (!work)
            break;
        /* With a receive ring the next block may cross the wire while this one is written: answer
         * first. The last block is answered once everything is written, so its answer (or the end)
         * carries any failure of the work after an early answer. */
        if (h->rx_ring_size >= ring_slot(s) && !flash_data_is_last(s)) {
            send_reply(s, op, result, 0, 0, STUB_OK);
            (void)flash_work(s, p);
            return;
        }
        err = flash_work(s, p);
        break;
    case FLASH_END:
    case FLASH_DEFL_END: err = flash_end(s, p, len, op == FLASH_DEFL_END, &reboot); break;
    case ERASE_FLASH: err = len == 0 ? erase_flash(s) : STUB_BAD_DATA_LEN; break;
    case ERASE_REGION: err = erase_region(s, p, len); break;
    case SPI_FLASH_MD5:
        err = flash_md5(s, p, len, digest);
        send_reply(s, op, 0, digest, err == STUB_OK ? MD5_DIGEST_LEN : 0, err);
        return;
    case SECTOR_DIGESTS:
        err = sector_digests_check(s, p, len);
        send_reply(s, op, payload_echo(p, len), 0, 0, err);
        if (err == STUB_OK)
            sector_digests_send(s, p);
        return;
    case READ_FLASH:
        err = read_flash_start(s, p, len);
        send_reply(s, op, payload_echo(p, len), 0, 0, err);
        if (err == STUB_OK)
            read_flash_after_reply(s);
        return;
    default: err = STUB_CMD_NOT_IMPLEMENTED; break;
    }
    send_reply(s, op, result, 0, 0, err);
    if (reboot && h->reboot) {
        h->uart_tx_flush(h->user);
        h->reboot(h->user);
    }
}

void handle_frame(struct stub *s, const uint8_t *frame, uint32_t len)
{
    uint32_t plen;

    if (s->r.active) {
        if (len == 4u) {
            read_flash_ack(s, frame);
            return;
        }
        /* Anything but an acknowledgement means the host has given up on the read. */
        if (len >= PACKET_HEADER_LEN)
            s->r.active = 0;
    }
    if (len < PACKET_HEADER_LEN)
        return; /* a late acknowledgement or line noise: nothing to answer */
    if (frame[0] != DIR_REQUEST) {
        send_reply(s, frame[1], 0, 0, 0, STUB_INVALID_COMMAND);
        return;
    }
    plen = (uint32_t)frame[2] | ((uint32_t)frame[3] << 8);
    if (plen != len - PACKET_HEADER_LEN) {
        send_reply(s, frame[1], 0, 0, 0, STUB_BAD_DATA_LEN);
        return;
    }
    handle_request(s, frame[1], get_u32(frame + 4), frame + PACKET_HEADER_LEN, plen);
}
