/* Shared between the core's own files; not for users of the core. */
#ifndef STUB_INTERNAL_H
#define STUB_INTERNAL_H

#include "loader_protocol.h"
#include "stub.h"

/* Little-endian word at p (p need not be aligned). */
static inline uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* SLIP output. */
void slip_tx_end(struct stub *s);
void slip_tx_bytes(struct stub *s, const uint8_t *data, uint32_t len);
void slip_tx_frame(struct stub *s, const uint8_t *data, uint32_t len);

/* One reply: header, data, then the 2-byte trailer (STATUS_OK, 0) or (STATUS_FAIL, error). */
void send_reply(struct stub *s, uint8_t opcode, uint32_t value, const uint8_t *data, uint32_t len, uint8_t error);

/* A complete frame of the host. */
void handle_frame(struct stub *s, const uint8_t *frame, uint32_t len);

/* Request handlers: return a stub error code (STUB_OK to reply success). */
uint8_t flash_begin(struct stub *s, const uint8_t *p, uint32_t len, int deflate);
uint8_t flash_data(struct stub *s, const uint8_t *p, uint32_t len, uint32_t checksum, int deflate, int *work);
/* Writes the block flash_data passed; a failure is kept and reported to the next data or end. */
uint8_t flash_work(struct stub *s, const uint8_t *p);
/* The block just passed is the write's last. */
int flash_data_is_last(const struct stub *s);
uint8_t flash_end(struct stub *s, const uint8_t *p, uint32_t len, int deflate, int *reboot);
uint8_t erase_flash(struct stub *s);
/* ERASE_REGION: address and length, both whole sectors; whole blocks erased as blocks. */
uint8_t erase_region(struct stub *s, const uint8_t *p, uint32_t len);
uint8_t flash_unlock_once(struct stub *s);

uint8_t read_flash_start(struct stub *s, const uint8_t *p, uint32_t len);
void read_flash_after_reply(struct stub *s);
void read_flash_ack(struct stub *s, const uint8_t *frame);
/* SPI_FLASH_MD5: the part of the range hashed while the stub waited (stub_idle) is not read again. */
uint8_t flash_md5(struct stub *s, const uint8_t *p, uint32_t len, uint8_t digest[MD5_DIGEST_LEN]);
/* The hash of a write's range starts again at addr; or is dropped, when the flash changes otherwise. */
void hash_restart(struct stub *s, uint32_t addr);
void hash_drop(struct stub *s);

/* The record of blank sectors: started for a digest range, a sector marked, whether all of
 * [from, to) is known blank, and the sectors [from, to) touches no longer known so. */
void blank_map_start(struct stub *s, uint32_t base);
void blank_map_mark(struct stub *s, uint32_t sector_addr);
int blank_map_covers(const struct stub *s, uint32_t from, uint32_t to);
void blank_map_clear(struct stub *s, uint32_t from, uint32_t to);
/* SECTOR_DIGESTS: checks the range (address, length); sector_digests_send then sends the MD5 of
 * each piece of it that one flash sector holds, DIGESTS_PER_FRAME to a frame. */
uint8_t sector_digests_check(struct stub *s, const uint8_t *p, uint32_t len);
void sector_digests_send(struct stub *s, const uint8_t *p);

/* Reads [addr, addr + len) with len at most STUB_MAX_PACKET into the scratch buffer, whatever
 * the alignment; returns the first byte, or null when the flash read failed. */
const uint8_t *read_span(struct stub *s, uint32_t addr, uint32_t len);

/* Whether [addr, addr + len) lies inside the flash, as far as the HAL knows its size. */
int flash_range_ok(const struct stub *s, uint32_t addr, uint32_t len);

/* Long CPU work in progress: lets the HAL move received bytes from the UART's FIFO to its ring. */
void stub_rx_service(struct stub *s);
/* Bytes of CPU work (a checksum) between two stub_rx_service calls. */
#define STUB_RX_SERVICE_BYTES 512u

/* Long work in progress: feeds the watchdog. */
void stub_busy(struct stub *s);
/* Long work before a reply: one byte outside any frame, which a host that hunts for the reply's
 * opening END skips, keeps its per-byte reply time-out from running out. */
void stub_keepalive(struct stub *s);

#endif
