/* MD5 (RFC 1321), small and freestanding: the digest the stub reports for flash ranges. */
#ifndef STUB_MD5_H
#define STUB_MD5_H

#include <stdint.h>

struct md5 {
    uint32_t state[4];
    uint32_t length; /* bytes hashed so far; flash ranges stay far below 4 GiB */
    uint8_t block[64];
};

void md5_init(struct md5 *m);
void md5_update(struct md5 *m, const uint8_t *data, uint32_t len);
void md5_final(struct md5 *m, uint8_t digest[16]);

#endif
