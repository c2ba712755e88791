#include "md5.h"

static const uint32_t md5_k[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u,
};

/* Rotation amounts: four per round, repeated over the round's 16 steps. */
static const uint8_t md5_r[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

/* n must be 1 to 31, as 0 would shift by 32, which C leaves undefined; the table's amounts run
   from 4 to 23. */
static uint32_t rotl(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32u - n));
}

static void md5_transform(struct md5 *m, const uint8_t *p)
{
    uint32_t w[16];
    uint32_t a = m->state[0], b = m->state[1], c = m->state[2], d = m->state[3];
    unsigned i;

    /* Building little-endian words from single bytes lets p have any alignment. */
    for (i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] | ((uint32_t)p[4 * i + 1] << 8) | ((uint32_t)p[4 * i + 2] << 16) |
               ((uint32_t)p[4 * i + 3] << 24);
    for (i = 0; i < 64; i++) {
        uint32_t f, t;
        unsigned g, round = i >> 4;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = (5u * i + 1u) & 15u;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3u * i + 5u) & 15u;
        } else {
            f = c ^ (b | ~d);
            g = (7u * i) & 15u;
        }
        t = d;
        d = c;
        c = b;
        /* The index joins round and step: i = 21 is round 1, step 1, so entry 5, a rotation by 9. */
        b = b + rotl(a + f + md5_k[i] + w[g], md5_r[(round << 2) | (i & 3u)]);
        a = t;
    }
    m->state[0] += a;
    m->state[1] += b;
    m->state[2] += c;
    m->state[3] += d;
}

void md5_init(struct md5 *m)
{
    m->state[0] = 0x67452301u;
    m->state[1] = 0xEFCDAB89u;
    m->state[2] = 0x98BADCFEu;
    m->state[3] = 0x10325476u;
    m->length = 0;
}

void md5_update(struct md5 *m, const uint8_t *data, uint32_t len)
{
    uint32_t used = m->length & 63u;

    m->length += len;
    while (len > 0) {
        uint32_t take = 64u - used;
        if (take > len)
            take = len;
        /* A whole block is hashed straight from the input. With 60 bytes buffered and 100 new
           ones, 4 fill the buffer, 64 take this path and 32 are kept. */
        if (used == 0 && take == 64u) {
            md5_transform(m, data);
        } else {
            uint32_t i;
            for (i = 0; i < take; i++)
                m->block[used + i] = data[i];
            if (used + take == 64u)
                md5_transform(m, m->block);
        }
        used = (used + take) & 63u;
        data += take;
        len -= take;
    }
}

void md5_final(struct md5 *m, uint8_t digest[16])
{
    static const uint8_t pad[64] = {0x80u};
    /* The bit count must be taken before padding, because md5_update adds the padding to length as
       well. */
    uint32_t lo = m->length << 3, hi = m->length >> 29;
    uint32_t used = m->length & 63u;
    uint8_t bits[8];
    unsigned i;

    for (i = 0; i < 4; i++) {
        bits[i] = (uint8_t)(lo >> (8 * i));
        bits[4 + i] = (uint8_t)(hi >> (8 * i));
    }
    /* Padding ends 8 bytes short of a block boundary, leaving room for the bit count: 60 used
       bytes get 60 more, and 120 is 64 + 56. */
    md5_update(m, pad, used < 56u ? 56u - used : 120u - used);
    md5_update(m, bits, 8);
    for (i = 0; i < 16; i++)
        digest[i] = (uint8_t)(m->state[i >> 2] >> (8 * (i & 3u)));
}
