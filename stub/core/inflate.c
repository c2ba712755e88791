#include "inflate.h"

enum {
    Z_HEADER,
    Z_BLOCK,
    Z_STORED_LEN,
    Z_STORED,
    Z_TABLE,
    Z_CLEN,
    Z_LENS,
    Z_CODES,
    Z_LEN_EXTRA,
    Z_DIST,
    Z_DIST_EXTRA,
    Z_COPY,
    Z_CHECK,
    Z_DONE,
    Z_FAILED
};

#define WINDOW_MASK (INFLATE_WINDOW_SIZE - 1u)
/* Output goes to the sink at least this often: a sector's worth, so writing keeps pace. */
#define INFLATE_FLUSH_BYTES 4096u
/* Code lengths decoded between two ticks. */
#define INFLATE_TICK_LENGTHS 16u
#define ADLER_MOD 65521u
#define MAX_BITS 15

static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/* Code lengths arrive in this order, with the seldom used ones last, so a stream can leave off the
   tail; Z_TABLE zeroes the entries beforehand. */
static const uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* How much of the code space a set of code lengths may leave unused. */
enum { INCOMPLETE_NEVER, INCOMPLETE_LONE_CODE, INCOMPLETE_ANY };

/* Canonical Huffman table from code lengths. Over-subscribed sets are refused; incomplete ones
 * only as far as `incomplete` allows (dynamic literal and distance codes: a lone code of length
 * 1; the fixed distance code leaves two codes unused). No codes at all is allowed; decoding
 * then fails. */
static int build(uint16_t *count, uint16_t *symbol, const uint8_t *length, uint32_t n, int incomplete)
{
    uint16_t offs[MAX_BITS + 1];
    int left = 1;
    uint32_t i, longest = 0;

    for (i = 0; i <= MAX_BITS; i++)
        count[i] = 0;
    for (i = 0; i < n; i++)
        count[length[i]]++;
    /* A block without matches may have no distance codes. The counts for lengths 1 to 15 are then
       zero, which makes decode return -1 if one is used after all. */
    if (count[0] == n)
        return 0;
    for (i = 1; i <= MAX_BITS; i++) {
        /* left is the number of unused codes at this length. Lengths 1, 2, 2 give 1 and then 0, a
           complete set; three codes of length 1 give -1. */
        left <<= 1;
        left -= count[i];
        if (left < 0)
            return -1;
        if (count[i] != 0)
            longest = i;
    }
    if (left > 0 && incomplete != INCOMPLETE_ANY && !(incomplete == INCOMPLETE_LONE_CODE && longest == 1))
        return -1;
    /* offs holds the next free slot for each length, so symbols end up sorted by length and then
       by value: lengths {2, 1, 2} for symbols 0 to 2 give the order 1, 0, 2. */
    offs[1] = 0;
    for (i = 1; i < MAX_BITS; i++)
        offs[i + 1] = (uint16_t)(offs[i] + count[i]);
    for (i = 0; i < n; i++)
        if (length[i] != 0)
            symbol[offs[length[i]]++] = (uint16_t)i;
    return 0;
}

/* Decodes one symbol from the low bits without consuming them. Returns the code length, 0 when
 * more bits are needed, -1 for a code that the table does not hold. */
static int decode(const uint16_t *count, const uint16_t *symbol, uint32_t bits, uint32_t avail, uint32_t *sym)
{
    /* first is the first code of the current length and index the slot of its symbol. With one
       code of length 1 and two of length 2, the bits 1 then 0 miss at length 1, then make code 2
       with first 2 and index 1, so the symbol is symbol[1]. */
    int code = 0, first = 0, index = 0, len;

    for (len = 1; len <= MAX_BITS; len++) {
        int n;
        if ((uint32_t)len > avail)
            return 0;
        code |= (int)(bits & 1u);
        bits >>= 1;
        n = count[len];
        if (code - n < first) {
            *sym = symbol[index + (code - first)];
            return len;
        }
        index += n;
        first += n;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

/* Rebuilt for each fixed block, since a dynamic block overwrites the same tables. Literal symbols
   286 and 287 merely complete the code; Z_CODES refuses them. */
static void fixed_tables(struct inflater *z)
{
    uint32_t i;
    for (i = 0; i < 144; i++)
        z->lengths[i] = 8;
    for (; i < 256; i++)
        z->lengths[i] = 9;
    for (; i < 280; i++)
        z->lengths[i] = 7;
    for (; i < 288; i++)
        z->lengths[i] = 8;
    (void)build(z->lencode.count, z->lencode.symbol, z->lengths, 288, INCOMPLETE_NEVER);
    for (i = 0; i < 30; i++)
        z->lengths[i] = 5;
    (void)build(z->distcode.count, z->distcode.symbol, z->lengths, 30, INCOMPLETE_ANY);
}

/* Passes on the window from flushed up to upto. Before the end of the stream upto is a multiple of
   4, so each stretch starts on a word boundary, as the flash writer behind the sink needs. */
static int flush(struct inflater *z, uint32_t upto)
{
    if (upto > z->flushed) {
        int rc = z->sink(z->sink_user, z->window + z->flushed, upto - z->flushed);
        if (rc != 0) {
            z->sink_error = rc;
            return -1;
        }
    }
    z->flushed = upto;
    return 0;
}

static void tick(struct inflater *z)
{
    if (z->tick)
        z->tick(z->sink_user);
}

static int put(struct inflater *z, uint8_t byte)
{
    z->window[z->wpos++] = byte;
    z->total_out++;
    if ((z->total_out & (INFLATE_TICK_BYTES - 1u)) == 0)
        tick(z);
    z->adler_a += byte;
    if (z->adler_a >= ADLER_MOD)
        z->adler_a -= ADLER_MOD;
    z->adler_b += z->adler_a;
    if (z->adler_b >= ADLER_MOD)
        z->adler_b -= ADLER_MOD;
    if (z->wpos == INFLATE_WINDOW_SIZE) {
        if (flush(z, INFLATE_WINDOW_SIZE) != 0)
            return -1;
        z->wpos = 0;
        z->flushed = 0;
    } else if ((z->wpos & (INFLATE_FLUSH_BYTES - 1u)) == 0 && flush(z, z->wpos) != 0) {
        return -1;
    }
    return 0;
}

/* (cmf * 256 + flg) must be a multiple of 31; done by subtraction, the chips lack a divider. */
static int header_ok(uint32_t cmf, uint32_t flg)
{
    uint32_t v = (cmf << 8) | flg;
    int k;
    /* Accepts only the deflate method with a window of at most 32 KiB; a preset dictionary is
       refused, as there is no way to supply one. */
    if ((cmf & 0x0Fu) != 8u || (cmf >> 4) > 7u || (flg & 0x20u) != 0)
        return 0;
    /* Long division that keeps only the remainder: 0x789C is 30876, or 31 * 996, and ends at 0. */
    for (k = 11; k >= 0; k--)
        if (v >= (31u << k))
            v -= 31u << k;
    return v == 0;
}

void inflate_init(struct inflater *z, uint8_t *window, inflate_sink sink, void *sink_user)
{
    z->window = window;
    z->sink = sink;
    z->sink_user = sink_user;
    z->sink_error = 0;
    /* Cleared here, so a caller that wants ticks sets the callback after this call. */
    z->tick = 0;
    z->state = Z_HEADER;
    z->bitbuf = 0;
    z->bitcnt = 0;
    z->last_block = 0;
    z->wpos = 0;
    z->flushed = 0;
    z->total_out = 0;
    z->adler_a = 1;
    z->adler_b = 0;
}

int inflate_done(const struct inflater *z)
{
    return z->state == Z_DONE;
}

/* What one step of the decoder leaves the loop to do. */
enum {
    STEP_ON,      /* go on with the state it set */
    STEP_STARVED, /* too few bits: refill from the input if it has any left, else wait for the next piece */
    STEP_DONE,
    STEP_SINK,
    STEP_BAD
};

/* The piece of input being fed. */
struct input {
    const uint8_t *in;
    uint32_t len, pos;
};

#define NEED(n)                  \
    do {                         \
        if (z->bitcnt < (n))     \
            return STEP_STARVED; \
    } while (0)
#define BITS(n) (z->bitbuf & ((1u << (n)) - 1u))
#define DROP(n)            \
    do {                   \
        z->bitbuf >>= (n); \
        z->bitcnt -= (n);  \
    } while (0)

static void refill(struct inflater *z, struct input *f)
{
    while (z->bitcnt <= 24u && f->pos < f->len) {
        z->bitbuf |= (uint32_t)f->in[f->pos++] << z->bitcnt;
        z->bitcnt += 8;
    }
}

static int zlib_header(struct inflater *z)
{
    NEED(16);
    if (!header_ok(BITS(8), (z->bitbuf >> 8) & 0xFFu))
        return STEP_BAD;
    DROP(16);
    z->state = Z_BLOCK;
    return STEP_ON;
}

/* A block's header, or after the last block the byte boundary before the checksum. */
static int block_header(struct inflater *z)
{
    uint32_t type;

    if (z->last_block) {
        DROP(z->bitcnt & 7u);
        z->state = Z_CHECK;
        return STEP_ON;
    }
    NEED(3);
    z->last_block = BITS(1);
    type = (z->bitbuf >> 1) & 3u;
    DROP(3);
    if (type == 0) {
        DROP(z->bitcnt & 7u);
        z->state = Z_STORED_LEN;
    } else if (type == 1) {
        tick(z);
        fixed_tables(z);
        tick(z);
        z->state = Z_CODES;
    } else if (type == 2) {
        z->state = Z_TABLE;
    } else {
        return STEP_BAD;
    }
    return STEP_ON;
}

static int stored_length(struct inflater *z)
{
    NEED(32);
    if ((z->bitbuf & 0xFFFFu) != (~z->bitbuf >> 16))
        return STEP_BAD;
    z->remaining = z->bitbuf & 0xFFFFu;
    z->bitbuf = 0;
    z->bitcnt = 0;
    z->state = Z_STORED;
    return STEP_ON;
}

static int stored_bytes(struct inflater *z, struct input *f)
{
    /* The refill may have pulled stored bytes into the bit buffer: take those first. */
    while (z->remaining > 0) {
        uint8_t b;
        if (z->bitcnt >= 8u) {
            b = (uint8_t)z->bitbuf;
            DROP(8);
        } else if (f->pos < f->len) {
            b = f->in[f->pos++];
        } else {
            return STEP_STARVED;
        }
        if (put(z, b) != 0)
            return STEP_SINK;
        z->remaining--;
    }
    z->state = Z_BLOCK;
    return STEP_ON;
}

static int table_counts(struct inflater *z)
{
    NEED(14);
    z->nlen = BITS(5) + 257u;
    z->ndist = ((z->bitbuf >> 5) & 0x1Fu) + 1u;
    z->ncode = ((z->bitbuf >> 10) & 0x0Fu) + 4u;
    DROP(14);
    if (z->nlen > 286u || z->ndist > 30u)
        return STEP_BAD;
    for (z->index = 0; z->index < 19u; z->index++)
        z->lengths[z->index] = 0;
    z->index = 0;
    z->state = Z_CLEN;
    return STEP_ON;
}

static int code_length_code(struct inflater *z)
{
    while (z->index < z->ncode) {
        NEED(3);
        z->lengths[clen_order[z->index++]] = (uint8_t)BITS(3);
        DROP(3);
    }
    /* The code-length code borrows the literal table until the real one is built. */
    if (build(z->lencode.count, z->lencode.symbol, z->lengths, 19, INCOMPLETE_NEVER) != 0)
        return STEP_BAD;
    z->index = 0;
    z->state = Z_LENS;
    return STEP_ON;
}

/* The literal and distance code lengths, then their tables. */
static int code_lengths(struct inflater *z)
{
    int n;

    while (z->index < z->nlen + z->ndist) {
        uint32_t sym, extra = 0, repeat, value = 0;
        /* A block's code lengths make no output but take as long as a few hundred bytes. */
        if ((z->index & (INFLATE_TICK_LENGTHS - 1u)) == 0)
            tick(z);
        n = decode(z->lencode.count, z->lencode.symbol, z->bitbuf, z->bitcnt, &sym);
        if (n < 0)
            return STEP_BAD;
        if (n == 0)
            return STEP_STARVED;
        if (sym < 16u) {
            DROP((uint32_t)n);
            z->lengths[z->index++] = (uint8_t)sym;
            continue;
        }
        extra = sym == 16u ? 2u : sym == 17u ? 3u : 7u;
        if (z->bitcnt < (uint32_t)n + extra)
            return STEP_STARVED;
        repeat = ((z->bitbuf >> n) & ((1u << extra) - 1u)) + (sym == 18u ? 11u : 3u);
        DROP((uint32_t)n + extra);
        if (sym == 16u) {
            if (z->index == 0)
                return STEP_BAD;
            value = z->lengths[z->index - 1u];
        }
        if (z->index + repeat > z->nlen + z->ndist)
            return STEP_BAD;
        while (repeat--)
            z->lengths[z->index++] = (uint8_t)value;
    }
    if (z->lengths[256] == 0)
        return STEP_BAD;
    /* Each table takes as long as a few hundred bytes of output. */
    tick(z);
    if (build(z->lencode.count, z->lencode.symbol, z->lengths, z->nlen, INCOMPLETE_LONE_CODE) != 0)
        return STEP_BAD;
    tick(z);
    if (build(z->distcode.count, z->distcode.symbol, z->lengths + z->nlen, z->ndist, INCOMPLETE_LONE_CODE) != 0)
        return STEP_BAD;
    tick(z);
    z->state = Z_CODES;
    return STEP_ON;
}

/* One symbol of a literal/length or distance code into z->sym, its bits dropped. */
static int take_symbol(struct inflater *z, const uint16_t *count, const uint16_t *symbol)
{
    int n = decode(count, symbol, z->bitbuf, z->bitcnt, &z->sym);
    if (n < 0)
        return STEP_BAD;
    if (n == 0)
        return STEP_STARVED;
    DROP((uint32_t)n);
    return STEP_ON;
}

/* A literal, the end of the block, or the length symbol of a match. */
static int literal_or_length(struct inflater *z)
{
    int rc = take_symbol(z, z->lencode.count, z->lencode.symbol);
    if (rc != STEP_ON)
        return rc;
    if (z->sym < 256u) {
        if (put(z, (uint8_t)z->sym) != 0)
            return STEP_SINK;
    } else if (z->sym == 256u) {
        z->state = Z_BLOCK;
    } else {
        z->sym -= 257u;
        if (z->sym >= 29u)
            return STEP_BAD;
        z->state = Z_LEN_EXTRA;
    }
    return STEP_ON;
}

static int length_extra(struct inflater *z)
{
    NEED(len_extra[z->sym]);
    z->remaining = len_base[z->sym] + BITS(len_extra[z->sym]);
    DROP(len_extra[z->sym]);
    z->state = Z_DIST;
    return STEP_ON;
}

static int distance(struct inflater *z)
{
    int rc = take_symbol(z, z->distcode.count, z->distcode.symbol);
    if (rc != STEP_ON)
        return rc;
    if (z->sym >= 30u)
        return STEP_BAD;
    z->state = Z_DIST_EXTRA;
    return STEP_ON;
}

static int distance_extra(struct inflater *z)
{
    NEED(dist_extra[z->sym]);
    z->dist = dist_base[z->sym] + BITS(dist_extra[z->sym]);
    DROP(dist_extra[z->sym]);
    if (z->dist > z->total_out || z->dist > INFLATE_WINDOW_SIZE)
        return STEP_BAD;
    z->state = Z_COPY;
    return STEP_ON;
}

static int copy_match(struct inflater *z)
{
    while (z->remaining > 0) {
        if (put(z, z->window[(z->wpos - z->dist) & WINDOW_MASK]) != 0)
            return STEP_SINK;
        z->remaining--;
    }
    z->state = Z_CODES;
    return STEP_ON;
}

/* The Adler-32 of the output, most significant byte first. */
static int adler_check(struct inflater *z)
{
    NEED(32);
    z->adler_in =
        ((z->bitbuf & 0xFFu) << 24) | ((z->bitbuf & 0xFF00u) << 8) | ((z->bitbuf >> 8) & 0xFF00u) | (z->bitbuf >> 24);
    if (z->adler_in != ((z->adler_b << 16) | z->adler_a))
        return STEP_BAD;
    z->bitbuf = 0;
    z->bitcnt = 0;
    if (flush(z, z->wpos) != 0)
        return STEP_SINK;
    z->state = Z_DONE;
    return STEP_DONE;
}

static int step(struct inflater *z, struct input *f)
{
    switch (z->state) {
    case Z_HEADER: return zlib_header(z);
    case Z_BLOCK: return block_header(z);
    case Z_STORED_LEN: return stored_length(z);
    case Z_STORED: return stored_bytes(z, f);
    case Z_TABLE: return table_counts(z);
    case Z_CLEN: return code_length_code(z);
    case Z_LENS: return code_lengths(z);
    case Z_CODES: return literal_or_length(z);
    case Z_LEN_EXTRA: return length_extra(z);
    case Z_DIST: return distance(z);
    case Z_DIST_EXTRA: return distance_extra(z);
    case Z_COPY: return copy_match(z);
    case Z_CHECK: return adler_check(z);
    default: return STEP_BAD;
    }
}

int inflate_feed(struct inflater *z, const uint8_t *in, uint32_t len)
{
    struct input f;
    int rc;

    if (z->state == Z_DONE)
        return INFLATE_DONE;
    if (z->state == Z_FAILED)
        return INFLATE_BAD;
    f.in = in;
    f.len = len;
    f.pos = 0;
    do {
        refill(z, &f);
        rc = step(z, &f);
    } while (rc == STEP_ON || (rc == STEP_STARVED && f.pos < f.len));
    if (rc == STEP_DONE)
        return INFLATE_DONE;
    if (rc == STEP_STARVED) {
        if (flush(z, z->wpos & ~3u) == 0)
            return INFLATE_MORE;
        rc = STEP_SINK;
    }
    z->state = Z_FAILED;
    return rc == STEP_SINK ? INFLATE_SINK : INFLATE_BAD;
}
