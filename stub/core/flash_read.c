#include "stub_internal.h"

const uint8_t *read_span(struct stub *s, uint32_t addr, uint32_t len)
{
    uint32_t head = addr & 3u;
    /* The HAL reads whole aligned words, so the span is widened at both ends: addr 0x1003 with len
       6 gives head 3 and reads 12 bytes from 0x1000. The result points into scratch and holds
       until scratch is next used. */
    uint32_t words = (head + len + 3u) & ~3u;
    if (s->hal->flash_read(s->hal->user, addr - head, s->scratch, words) != 0)
        return 0;
    return (const uint8_t *)s->scratch + head;
}

uint8_t read_flash_start(struct stub *s, const uint8_t *p, uint32_t len)
{
    struct stub_read *r = &s->r;
    if (len != 16u)
        return STUB_BAD_DATA_LEN;
    r->addr = get_u32(p);
    r->len = get_u32(p + 4);
    r->packet = get_u32(p + 8);
    r->in_flight = get_u32(p + 12);
    if (r->packet == 0 || r->packet > STUB_MAX_PACKET)
        return STUB_BAD_BLOCKSIZE;
    if (r->in_flight == 0 || r->addr + r->len < r->addr)
        return STUB_BAD_DATA_LEN;
    if (!flash_range_ok(s, r->addr, r->len))
        return STUB_FAILED_SPI_OP;
    if (r->in_flight > STUB_MAX_IN_FLIGHT)
        r->in_flight = STUB_MAX_IN_FLIGHT;
    r->sent = 0;
    r->acked = 0;
    md5_init(&r->md5);
    return STUB_OK;
}

static void finish(struct stub *s)
{
    uint8_t digest[MD5_DIGEST_LEN];
    md5_final(&s->r.md5, digest);
    s->r.active = 0;
    slip_tx_frame(s, digest, sizeof digest);
}

/* Sends packets while the host has fewer than in_flight of them unacknowledged. */
static void pump(struct stub *s)
{
    struct stub_read *r = &s->r;
    /* The window counts bytes: with packet 1024 and in_flight 2, sending pauses at 2048 until an
       acknowledgement arrives. */
    while (r->sent < r->len && r->sent - r->acked < r->in_flight * r->packet) {
        uint32_t n = r->len - r->sent < r->packet ? r->len - r->sent : r->packet;
        const uint8_t *data = read_span(s, r->addr + r->sent, n);
        if (!data) {
            /* Nothing more can be sent; the host notices the silence and reports the abort. */
            r->active = 0;
            return;
        }
        md5_update(&r->md5, data, n);
        slip_tx_frame(s, data, n);
        r->sent += n;
        stub_busy(s);
    }
}

void read_flash_after_reply(struct stub *s)
{
    s->r.active = 1;
    pump(s);
    /* An empty range sends no packet, so no acknowledgement would come to trigger the digest. */
    if (s->r.active && s->r.len == 0)
        finish(s);
}

void read_flash_ack(struct stub *s, const uint8_t *frame)
{
    struct stub_read *r = &s->r;
    uint32_t value = get_u32(frame);
    if (value > r->sent) {
        /* The host acknowledges more than it got: its way of asking to stop (for example after
         * it found the end of a firmware image). No digest follows. */
        r->active = 0;
        return;
    }
    /* The value is a running total, so a late, smaller one must not move the count back. */
    if (value > r->acked)
        r->acked = value;
    if (r->acked == r->len) {
        finish(s);
        return;
    }
    pump(s);
}

uint8_t sector_digests_check(struct stub *s, const uint8_t *p, uint32_t len)
{
    if (len != 8u)
        return STUB_BAD_DATA_LEN;
    if (get_u32(p) + get_u32(p + 4) < get_u32(p))
        return STUB_BAD_DATA_LEN;
    return flash_range_ok(s, get_u32(p), get_u32(p + 4)) ? STUB_OK : STUB_FAILED_SPI_OP;
}

static int all_erased(const uint32_t *words, uint32_t len)
{
    uint32_t i;
    for (i = 0; i < (len >> 2); i++)
        if (words[i] != 0xFFFFFFFFu)
            return 0;
    return 1;
}

/* The host compares these with its own digests of the data it would write and sends only the
 * sectors that differ. The receive ring is served while hashing: a sector takes longer than the
 * FIFO lasts at the fastest rate. */
void sector_digests_send(struct stub *s, const uint8_t *p)
{
    uint8_t frame[DIGESTS_PER_FRAME * MD5_DIGEST_LEN];
    uint32_t addr = get_u32(p), left = get_u32(p + 4), held = 0;

    /* What reads all 0xFF now is remembered: the write that follows needs no blank check there. */
    blank_map_start(s, addr & ~(FLASH_SECTOR_SIZE - 1u));
    while (left > 0) {
        uint32_t n = FLASH_SECTOR_SIZE - (addr & (FLASH_SECTOR_SIZE - 1u)), done;
        const uint8_t *data;
        struct md5 m;
        if (n > left)
            n = left;
        data = read_span(s, addr, n);
        if (!data)
            return; /* the host notices the missing digests and writes everything */
        md5_init(&m);
        for (done = 0; done < n; done += STUB_RX_SERVICE_BYTES) {
            md5_update(&m, data + done, n - done < STUB_RX_SERVICE_BYTES ? n - done : STUB_RX_SERVICE_BYTES);
            stub_rx_service(s);
        }
        md5_final(&m, frame + held * MD5_DIGEST_LEN);
        if (n == FLASH_SECTOR_SIZE && all_erased((const uint32_t *)data, n))
            blank_map_mark(s, addr);
        addr += n;
        left -= n;
        stub_busy(s);
        if (++held == DIGESTS_PER_FRAME || left == 0) {
            slip_tx_frame(s, frame, held * MD5_DIGEST_LEN);
            held = 0;
        }
    }
}
