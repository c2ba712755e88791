#include "stub_internal.h"

#define SECTOR_MASK (FLASH_SECTOR_SIZE - 1u)
#define BLOCK_MASK (FLASH_BLOCK_SIZE - 1u)
/* A keep-alive byte at least this often while data is programmed, as sector erases send one
 * per sector: programming behind one 64 KiB block erase then never leaves the host's per-byte
 * wait without a sign of life, however slowly the flash (or an emulated chip) goes. */
#define KEEPALIVE_PROGRAM_BYTES FLASH_SECTOR_SIZE

static uint32_t round_up4(uint32_t v)
{
    return (v + 3u) & ~3u;
}

/* A 16 KiB block takes longer than the UART's FIFO lasts at the ROM's clock: the HAL's ring is
 * served along the way. */
static uint8_t block_checksum(struct stub *s, const uint8_t *p, uint32_t len)
{
    uint8_t c = CHECKSUM_SEED;
    uint32_t i;
    for (i = 0; i < len; i++) {
        if ((i & (STUB_RX_SERVICE_BYTES - 1u)) == STUB_RX_SERVICE_BYTES - 1u)
            stub_rx_service(s);
        c ^= p[i];
    }
    return c;
}

/* The watchdog and the host both learn that the work goes on. */
static void signal_life(struct stub *s)
{
    stub_busy(s);
    stub_keepalive(s);
    s->w.quiet = 0;
}

static void inflate_tick_service(void *user)
{
    stub_rx_service((struct stub *)user);
}

uint8_t flash_unlock_once(struct stub *s)
{
    const struct stub_hal *h = s->hal;
    if (!s->unlocked && h->flash_unlock) {
        if (h->flash_unlock(h->user) != 0)
            return STUB_FAILED_SPI_UNLOCK;
    }
    s->unlocked = 1;
    return STUB_OK;
}

/* Erases one sector for the write, keeping the words of it that lie outside the written range
 * (before the start address, after the end), so a write never loses neighbouring data. */
static int erase_for_write(struct stub *s, uint32_t sector)
{
    const struct stub_hal *h = s->hal;
    uint32_t lo = s->w.addr > sector ? s->w.addr : sector;
    uint32_t last = s->w.addr + s->w.size;
    uint32_t end = round_up4(last);
    uint32_t hi = end - sector < FLASH_SECTOR_SIZE ? end : sector + FLASH_SECTOR_SIZE;
    /* The data ends inside a word of this sector: that word's bytes behind it are kept too. */
    int shared_tail = (last & 3u) != 0 && last - sector < FLASH_SECTOR_SIZE;
    int keep = lo > sector || hi < sector + FLASH_SECTOR_SIZE || shared_tail;
    uint32_t *saved = s->scratch;

    if (keep && h->flash_read(h->user, sector, s->scratch, FLASH_SECTOR_SIZE) != 0)
        return -1;
    if (h->flash_erase_sector(h->user, sector) != 0)
        return -1;
    signal_life(s);
    blank_map_clear(s, sector, sector + FLASH_SECTOR_SIZE);
    if (lo > sector && h->flash_write(h->user, sector, saved, lo - sector) != 0)
        return -1;
    if (hi < sector + FLASH_SECTOR_SIZE &&
        h->flash_write(h->user, hi, saved + ((hi - sector) >> 2), sector + FLASH_SECTOR_SIZE - hi) != 0)
        return -1;
    if (shared_tail) {
        /* Programmed now with the data's bytes left erased; the data's padded last word, programmed
         * later, only clears bits, so both halves of the word end up as wanted. */
        uint32_t *word = saved + (((last & ~3u) - sector) >> 2);
        uint8_t *bytes = (uint8_t *)word;
        uint32_t i;
        for (i = 0; i < (last & 3u); i++)
            bytes[i] = 0xFFu;
        if (h->flash_write(h->user, last & ~3u, word, 4u) != 0)
            return -1;
    }
    return 0;
}

/* Whether [from, to) (4-aligned) reads all 0xFF: programming there needs no erase first. Stops at
 * the first word that is not, so flash that holds data costs little more than one read. */
static int blank(struct stub *s, uint32_t from, uint32_t to, int *failed)
{
    const struct stub_hal *h = s->hal;
    while (from < to) {
        uint32_t n = to - from < STUB_MAX_PACKET ? to - from : STUB_MAX_PACKET;
        uint32_t i;
        if (h->flash_read(h->user, from, s->scratch, n) != 0) {
            *failed = 1;
            return 0;
        }
        for (i = 0; i < (n >> 2); i++)
            if (s->scratch[i] != 0xFFFFFFFFu)
                return 0;
        from += n;
        stub_rx_service(s);
    }
    return 1;
}

/* Whether the erase at `at` can be one of a whole 64 KiB block: aligned, inside [lo, hi) and the HAL
 * has the ROM's block erase (one erase instead of sixteen, a third of their time). */
static int block_erase_fits(const struct stub *s, uint32_t at, uint32_t lo, uint32_t hi)
{
    return s->hal->flash_erase_block && (at & BLOCK_MASK) == 0 && at >= lo && hi - at >= FLASH_BLOCK_SIZE;
}

/* Erases from erased_to on: a whole block when the write covers it, else one sector; neither when
 * the part of it the write covers is blank already. */
static int erase_next(struct stub *s)
{
    const struct stub_hal *h = s->hal;
    uint32_t at = s->w.erased_to;
    uint32_t last = s->w.addr + s->w.size; /* bytes behind it in its word are kept: not a whole block */
    int block = block_erase_fits(s, at, s->w.addr, last);
    uint32_t step = block ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
    uint32_t from = s->w.addr > at ? s->w.addr : at;
    uint32_t to = round_up4(last) - at < step ? round_up4(last) : at + step;
    int failed = 0;

    if (blank_map_covers(s, from, to) || blank(s, from, to, &failed)) {
        s->w.erased_to = at + step;
        return 0;
    }
    if (failed)
        return -1;
    if (block) {
        if (h->flash_erase_block(h->user, at) != 0)
            return -1;
        signal_life(s);
        s->w.erased_to = at + FLASH_BLOCK_SIZE;
        return 0;
    }
    if (erase_for_write(s, at) != 0)
        return -1;
    s->w.erased_to = at + FLASH_SECTOR_SIZE;
    return 0;
}

/* Writes data for flash offset addr (4-aligned), erasing what it reaches first. */
static uint8_t write_out(struct stub *s, uint32_t addr, const uint8_t *data, uint32_t len)
{
    const struct stub_hal *h = s->hal;
    uint32_t end = addr + len;

    while (s->w.erased_to < end) {
        if (erase_next(s) != 0)
            return STUB_FAILED_SPI_OP;
    }
    blank_map_clear(s, addr, end);
    while (len > 0) {
        /* quiet stays a multiple of 4 until the data's last bytes: so does every piece but the last */
        uint32_t n = KEEPALIVE_PROGRAM_BYTES - s->w.quiet;
        uint32_t head, tail;
        if (n > len)
            n = len;
        /* Erased flash reads 0xFF: words of 0xFF at either end of the piece need no program. */
        for (head = 0; head < round_up4(n) && get_u32(data + head) == 0xFFFFFFFFu; head += 4u)
            ;
        for (tail = round_up4(n); tail > head && get_u32(data + tail - 4u) == 0xFFFFFFFFu; tail -= 4u)
            ;
        if (tail > head && h->flash_write(h->user, addr + head, (const uint32_t *)(data + head), tail - head) != 0)
            return STUB_FAILED_SPI_OP;
        addr += n;
        data += n;
        len -= n;
        s->w.quiet += n;
        if (s->w.quiet >= KEEPALIVE_PROGRAM_BYTES)
            signal_life(s);
    }
    return STUB_OK;
}

/* Inflated output: written in window order, cut at the announced size. */
static int inflate_out(void *user, const uint8_t *data, uint32_t len)
{
    struct stub *s = (struct stub *)user;
    uint32_t room = s->w.size - s->w.written;
    uint32_t take = len < room ? len : room;
    uint8_t err;

    if (take > 0) {
        /* Pad a short tail to a whole word with 0xFF, which leaves erased flash as it is. */
        uint8_t *tail = (uint8_t *)data + take;
        uint32_t i;
        for (i = take; (i & 3u) != 0; i++)
            *tail++ = 0xFFu;
        err = write_out(s, s->w.addr + s->w.written, data, take);
        if (err != STUB_OK)
            return err;
        s->w.written += take;
    }
    return take < len ? STUB_TOO_MUCH_DATA : 0;
}

uint8_t flash_begin(struct stub *s, const uint8_t *p, uint32_t len, int deflate)
{
    uint32_t size, blocks, block_size, addr;
    uint8_t err;

    /* Four words; a fifth, the request for encrypted writing, is taken when it asks for none. */
    hash_drop(s);
    if (len != 16u && !(len == 20u && get_u32(p + 16) == 0))
        return STUB_BAD_DATA_LEN;
    size = get_u32(p);
    blocks = get_u32(p + 4);
    block_size = get_u32(p + 8);
    addr = get_u32(p + 12);
    s->w.active = 0;
    s->w.failed = 0;
    s->w.ended = 0;
    if ((addr & 3u) != 0)
        return STUB_INVALID_COMMAND;
    if (!flash_range_ok(s, addr, size))
        return STUB_BAD_DATA_LEN;
    if (size > 0 && (block_size == 0 || block_size > STUB_MAX_BLOCK || (block_size & 3u) != 0))
        return STUB_BAD_BLOCKSIZE;
    err = flash_unlock_once(s);
    if (err != STUB_OK)
        return err;
    s->w.active = 1;
    s->w.deflate = (uint8_t)deflate;
    s->w.finished = 0;
    s->w.addr = addr;
    s->w.size = size;
    s->w.written = 0;
    s->w.blocks = blocks;
    s->w.block_size = block_size;
    s->w.next_seq = 0;
    s->w.erased_to = addr & ~SECTOR_MASK;
    s->w.quiet = 0;
    hash_restart(s, addr);
    if (deflate) {
        inflate_init(&s->z, (uint8_t *)s->window, inflate_out, s);
        s->z.tick = inflate_tick_service;
    }
    return STUB_OK;
}

static uint8_t plain_block(struct stub *s, uint8_t *data, uint32_t size)
{
    uint32_t room = s->w.size - s->w.written;
    uint32_t take = size < room ? size : room;
    uint32_t i;
    uint8_t err;

    if (take == 0)
        return STUB_OK;
    /* Bytes of the last block past the announced size are padding: they are not written. */
    for (i = take; (i & 3u) != 0; i++)
        data[i] = 0xFFu;
    err = write_out(s, s->w.addr + s->w.written, data, take);
    if (err == STUB_OK)
        s->w.written += take;
    return err;
}

static uint8_t deflate_block(struct stub *s, const uint8_t *data, uint32_t size)
{
    int rc;
    if (s->w.finished)
        return STUB_OK; /* bytes after the end of the stream are ignored */
    rc = inflate_feed(&s->z, data, size);
    if (rc == INFLATE_BAD)
        return STUB_INFLATE_ERROR;
    if (rc == INFLATE_SINK)
        return (uint8_t)s->z.sink_error;
    if (rc == INFLATE_DONE) {
        s->w.finished = 1;
        if (s->w.written < s->w.size)
            return STUB_NOT_ENOUGH_DATA;
    }
    return STUB_OK;
}

/* A block that failed its checks is refused at once; one that passed is written by flash_work.
 * Sets *work when there is new data to write. */
uint8_t flash_data(struct stub *s, const uint8_t *p, uint32_t len, uint32_t checksum, int deflate, int *work)
{
    uint32_t size, seq;
    const uint8_t *data = p + BLOCK_HEADER_LEN;

    *work = 0;
    if (!s->w.active || s->w.deflate != (uint8_t)deflate)
        return s->w.failed ? s->w.failed : STUB_NOT_IN_FLASH_MODE;
    if (len < BLOCK_HEADER_LEN)
        return STUB_BAD_DATA_LEN;
    size = get_u32(p);
    seq = get_u32(p + 4);
    if (size != len - BLOCK_HEADER_LEN)
        return STUB_BAD_DATA_LEN;
    if (size > s->w.block_size)
        return STUB_BAD_BLOCKSIZE;
    if (block_checksum(s, data, size) != (checksum & 0xFFu))
        return STUB_BAD_DATA_CHECKSUM;
    /* The host repeated a block whose reply it lost, one of the two it may have in flight: already
     * taken. */
    if ((seq + 1u == s->w.next_seq && checksum == s->w.last_checksum) ||
        (seq + 2u == s->w.next_seq && checksum == s->w.prev_checksum))
        return STUB_OK;
    if (seq != s->w.next_seq)
        return STUB_INVALID_COMMAND;
    if (seq >= s->w.blocks) {
        s->w.active = 0;
        return STUB_TOO_MUCH_DATA;
    }
    s->w.next_seq = seq + 1u;
    s->w.prev_checksum = s->w.last_checksum;
    s->w.last_checksum = checksum;
    *work = 1;
    return STUB_OK;
}

int flash_data_is_last(const struct stub *s)
{
    return s->w.next_seq == s->w.blocks;
}

uint8_t flash_work(struct stub *s, const uint8_t *p)
{
    uint32_t size = get_u32(p);
    uint8_t *data = (uint8_t *)p + BLOCK_HEADER_LEN;
    uint8_t err = s->w.deflate ? deflate_block(s, data, size) : plain_block(s, data, size);
    if (err == STUB_OK && flash_data_is_last(s) && (s->w.deflate ? !s->w.finished : s->w.written < s->w.size))
        err = STUB_NOT_ENOUGH_DATA;
    if (err != STUB_OK) {
        s->w.active = 0;
        s->w.failed = err;
    }
    return err;
}

uint8_t flash_end(struct stub *s, const uint8_t *p, uint32_t len, int deflate, int *reboot)
{
    int complete;
    if (len != 4u)
        return STUB_BAD_DATA_LEN;
    /* The host repeats an end whose reply it lost: already done. */
    if (!s->w.active && s->w.ended && s->w.deflate == (uint8_t)deflate && get_u32(p) != 0)
        return STUB_OK;
    if (!s->w.active || s->w.deflate != (uint8_t)deflate)
        return s->w.failed ? s->w.failed : STUB_NOT_IN_FLASH_MODE;
    s->w.active = 0;
    complete = deflate ? (s->w.finished || (s->w.size == 0 && s->w.blocks == 0)) : s->w.written >= s->w.size;
    if (!complete)
        return STUB_NOT_ENOUGH_DATA;
    *reboot = get_u32(p) == 0;
    s->w.ended = (uint8_t) !*reboot;
    return STUB_OK;
}

uint8_t erase_flash(struct stub *s)
{
    uint8_t err = flash_unlock_once(s);
    s->w.active = 0;
    s->w.failed = 0;
    s->w.ended = 0;
    hash_drop(s);
    if (err != STUB_OK)
        return err;
    /* One ROM call for the whole chip, seconds to minutes long: nothing can be fed or sent while
     * it runs, so feed and signal life just before and just after. */
    stub_busy(s);
    stub_keepalive(s);
    if (s->hal->flash_erase_chip(s->hal->user) != 0)
        return STUB_FAILED_SPI_OP;
    stub_busy(s);
    stub_keepalive(s);
    return STUB_OK;
}

uint8_t erase_region(struct stub *s, const uint8_t *p, uint32_t len)
{
    uint32_t addr, size, at, step;
    uint8_t err;
    if (len != 8u)
        return STUB_BAD_DATA_LEN;
    addr = get_u32(p);
    size = get_u32(p + 4);
    if ((addr & (FLASH_SECTOR_SIZE - 1u)) != 0 || (size & (FLASH_SECTOR_SIZE - 1u)) != 0)
        return STUB_INVALID_COMMAND;
    if (!flash_range_ok(s, addr, size))
        return STUB_BAD_DATA_LEN;
    err = flash_unlock_once(s);
    s->w.active = 0;
    hash_drop(s);
    if (err != STUB_OK)
        return err;
    /* Whole blocks where the range covers them, sectors at its ragged ends; a sign of life before
     * each, so that the host's per-byte wait and the watchdog both see the work go on. */
    for (at = addr; at - addr < size; at += step) {
        const struct stub_hal *h = s->hal;
        int block = block_erase_fits(s, at, addr, addr + size);
        stub_busy(s);
        stub_keepalive(s);
        if ((block ? h->flash_erase_block(h->user, at) : h->flash_erase_sector(h->user, at)) != 0)
            return STUB_FAILED_SPI_OP;
        step = block ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
    }
    return STUB_OK;
}
