#include "stub_internal.h"

/* Flash hashed in one go while no byte waits: short against what the UART's FIFO lasts at the
 * fastest rate, with the ring served halfway. */
#define IDLE_HASH_BYTES 1024u

void hash_restart(struct stub *s, uint32_t addr)
{
    s->h.valid = 1;
    s->h.addr = addr;
    s->h.len = 0;
    md5_init(&s->h.md5);
}

void hash_drop(struct stub *s)
{
    s->h.valid = 0;
}

/* Adds [h.addr + h.len, h.addr + h.len + n) to the hash; 0 when the flash read failed. */
static int hash_more(struct stub *s, struct md5 *m, uint32_t at, uint32_t n)
{
    uint32_t done;
    const uint8_t *data = read_span(s, at, n);
    if (!data)
        return 0;
    for (done = 0; done < n; done += STUB_RX_SERVICE_BYTES) {
        md5_update(m, data + done, n - done < STUB_RX_SERVICE_BYTES ? n - done : STUB_RX_SERVICE_BYTES);
        stub_rx_service(s);
    }
    return 1;
}

int stub_idle(struct stub *s)
{
    struct stub_hash *h = &s->h;
    uint32_t at, end, n;
    /* Only what the write at the hash's start has put into the flash so far: the rest may still
     * change. The write never goes back below its position. */
    if (!h->valid || s->w.addr != h->addr)
        return 0;
    at = h->addr + h->len;
    end = s->w.addr + s->w.written;
    if (at >= end)
        return 0;
    n = end - at < IDLE_HASH_BYTES ? end - at : IDLE_HASH_BYTES;
    if (!hash_more(s, &h->md5, at, n)) {
        hash_drop(s);
        return 0;
    }
    h->len += n;
    stub_busy(s);
    return 1;
}

uint8_t flash_md5(struct stub *s, const uint8_t *p, uint32_t len, uint8_t digest[MD5_DIGEST_LEN])
{
    struct md5 m;
    uint32_t addr, size, done = 0;
    if (len != 16u)
        return STUB_BAD_DATA_LEN;
    addr = get_u32(p);
    size = get_u32(p + 4);
    if (addr + size < addr)
        return STUB_BAD_DATA_LEN;
    if (!flash_range_ok(s, addr, size))
        return STUB_FAILED_SPI_OP;
    /* What was hashed while waiting stands for the range's start. */
    if (s->h.valid && s->h.addr == addr && s->h.len <= size) {
        m = s->h.md5;
        done = s->h.len;
    } else {
        md5_init(&m);
    }
    while (done < size) {
        uint32_t n = size - done < STUB_MAX_PACKET ? size - done : STUB_MAX_PACKET;
        if (!hash_more(s, &m, addr + done, n))
            return STUB_FAILED_SPI_OP;
        done += n;
        stub_busy(s);
    }
    md5_final(&m, digest);
    return STUB_OK;
}

void blank_map_start(struct stub *s, uint32_t base)
{
    uint32_t i;
    s->b.base = base;
    s->b.sectors = 0;
    for (i = 0; i < sizeof s->b.map; i++)
        s->b.map[i] = 0;
}

void blank_map_mark(struct stub *s, uint32_t sector_addr)
{
    uint32_t i = (sector_addr - s->b.base) >> 12;
    if (sector_addr < s->b.base || i >= STUB_BLANK_MAP_SECTORS)
        return;
    s->b.map[i >> 3] |= (uint8_t)(1u << (i & 7u));
    if (i >= s->b.sectors)
        s->b.sectors = i + 1u;
}

int blank_map_covers(const struct stub *s, uint32_t from, uint32_t to)
{
    uint32_t i, last;
    if (from >= to || from < s->b.base)
        return 0;
    i = (from - s->b.base) >> 12;
    last = (to - 1u - s->b.base) >> 12;
    if (last >= s->b.sectors)
        return 0;
    for (; i <= last; i++)
        if ((s->b.map[i >> 3] & (1u << (i & 7u))) == 0)
            return 0;
    return 1;
}

void blank_map_clear(struct stub *s, uint32_t from, uint32_t to)
{
    uint32_t i, last;
    if (from >= to || to <= s->b.base)
        return;
    if (from < s->b.base)
        from = s->b.base;
    i = (from - s->b.base) >> 12;
    last = (to - 1u - s->b.base) >> 12;
    for (; i <= last && i < s->b.sectors; i++)
        s->b.map[i >> 3] &= (uint8_t) ~(1u << (i & 7u));
}
