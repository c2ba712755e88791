/*
 * Keeps one register table per chip and the two routines that work from it, so the same code stops
 * and feeds the watchdogs of each chip listed. The tables are plain data; every register access
 * goes through the caller's stub_hal callbacks. A zero address in the key, super watchdog or timer
 * group fields makes the routines skip that step. watchdogs_off is meant to run before long work
 * starts, and watchdogs_feed can then be repeated, since nothing is remembered between calls.
 */
#include "watchdogs.h"

/* Register addresses and bits from the chips' register headers. */
const struct stub_watchdogs stub_watchdogs_esp8266 = {
    .rtc_config0 = 0x60000900u,
    .rtc_enable = 1u << 0,
    .rtc_feed = 0x60000914u,
    .rtc_feed_value = 0x73u,
    .rtc_wprotect = 0,
    .swd_config = 0,
    .swd_auto_feed = 0,
    .swd_wprotect = 0,
    .swd_key = 0,
    .timg_config0 = {0, 0},
    .timg_update = 0,
};
/* With swd_config 0, watchdogs_off leaves out the super watchdog step. */
const struct stub_watchdogs stub_watchdogs_esp32 = {
    .rtc_config0 = 0x3FF4808Cu,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x3FF480A0u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x3FF480A4u,
    .swd_config = 0,
    .swd_auto_feed = 0,
    .swd_wprotect = 0,
    .swd_key = 0,
    .timg_config0 = {0x3FF5F048u, 0x3FF60048u},
    .timg_update = 0,
};
const struct stub_watchdogs stub_watchdogs_esp32s2 = {
    .rtc_config0 = 0x3F408094u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x3F4080A8u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x3F4080ACu,
    .swd_config = 0x3F4080B0u,
    .swd_auto_feed = 1u << 31,
    .swd_wprotect = 0x3F4080B4u,
    .swd_key = SWD_RTC_KEY,
    .timg_config0 = {0x3F41F048u, 0x3F420048u},
    .timg_update = 0,
};
const struct stub_watchdogs stub_watchdogs_esp32s3 = {
    .rtc_config0 = 0x60008098u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x600080ACu,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x600080B0u,
    .swd_config = 0x600080B4u,
    .swd_auto_feed = 1u << 31,
    .swd_wprotect = 0x600080B8u,
    .swd_key = SWD_RTC_KEY,
    .timg_config0 = {0x6001F048u, 0x60020048u},
    .timg_update = 0,
};
/* A nonzero timg_update is ORed into the CONFIG0 value, so the cleared enable bit and the update
   request go out in one write. */
const struct stub_watchdogs stub_watchdogs_esp32c3 = {
    .rtc_config0 = 0x60008090u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x600080A4u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x600080A8u,
    .swd_config = 0x600080ACu,
    .swd_auto_feed = 1u << 31,
    .swd_wprotect = 0x600080B0u,
    .swd_key = SWD_RTC_KEY,
    .timg_config0 = {0x6001F048u, 0x60020048u},
    .timg_update = TIMG_WDT_CONF_UPDATE,
};
/* The second timer group entry is 0, so both loops over timg_config0 touch only the first. */
const struct stub_watchdogs stub_watchdogs_esp32c2 = {
    .rtc_config0 = 0x60008084u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x60008098u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x6000809Cu,
    .swd_config = 0x600080A0u,
    .swd_auto_feed = 1u << 31,
    .swd_wprotect = 0x600080A4u,
    .swd_key = SWD_RTC_KEY,
    .timg_config0 = {0x6001F048u, 0},
    .timg_update = TIMG_WDT_CONF_UPDATE,
};
/* Here the self-feeding bit is 18 instead of 31, and the super watchdog takes the same key as the
   others. */
const struct stub_watchdogs stub_watchdogs_esp32c6 = {
    .rtc_config0 = 0x600B1C00u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x600B1C14u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x600B1C18u,
    .swd_config = 0x600B1C1Cu,
    .swd_auto_feed = 1u << 18,
    .swd_wprotect = 0x600B1C20u,
    .swd_key = WDT_KEY,
    .timg_config0 = {0x60008048u, 0x60009048u},
    .timg_update = TIMG_WDT_CONF_UPDATE,
};
/* Register spacing differs between chips: the feed register is 0x18 past rtc_config0 here but 0x14
   on the ESP32-C6, so each address is listed in full. */
const struct stub_watchdogs stub_watchdogs_esp32h2 = {
    .rtc_config0 = 0x600B1C00u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x600B1C18u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x600B1C1Cu,
    .swd_config = 0x600B1C20u,
    .swd_auto_feed = 1u << 18,
    .swd_wprotect = 0x600B1C24u,
    .swd_key = WDT_KEY,
    .timg_config0 = {0x60009048u, 0x6000A048u},
    .timg_update = TIMG_WDT_CONF_UPDATE,
};
const struct stub_watchdogs stub_watchdogs_esp32p4 = {
    .rtc_config0 = 0x50116000u,
    .rtc_enable = 1u << 31,
    .rtc_feed = 0x50116014u,
    .rtc_feed_value = 1u << 31,
    .rtc_wprotect = 0x50116018u,
    .swd_config = 0x5011601Cu,
    .swd_auto_feed = 1u << 18,
    .swd_wprotect = 0x50116020u,
    .swd_key = WDT_KEY,
    .timg_config0 = {0x500C2048u, 0x500C3048u},
    .timg_update = TIMG_WDT_CONF_UPDATE,
};

/* Callers must check for null before passing the result on, as watchdogs_off and watchdogs_feed
   dereference it at once. A new chip needs a case here besides its table. */
const struct stub_watchdogs *stub_watchdogs_for(uint8_t stub_id)
{
    switch (stub_id) {
    case 66: return &stub_watchdogs_esp8266;
    case 32: return &stub_watchdogs_esp32;
    case 2: return &stub_watchdogs_esp32s2;
    case 9: return &stub_watchdogs_esp32s3;
    case 5: return &stub_watchdogs_esp32c3;
    case 12: return &stub_watchdogs_esp32c2;
    case 13: return &stub_watchdogs_esp32c6;
    case 16: return &stub_watchdogs_esp32h2;
    case 18: return &stub_watchdogs_esp32p4;
    default: return 0;
    }
}

static uint32_t rd(const struct stub_hal *h, uint32_t addr)
{
    return h->reg_read(h->user, addr);
}

/* A write to a guarded register goes between its key and a lock again (any other value locks);
 * wprotect 0: no key guards it. */
static void guarded_write(const struct stub_hal *h, uint32_t wprotect, uint32_t key, uint32_t addr, uint32_t value)
{
    if (wprotect)
        h->reg_write(h->user, wprotect, key);
    h->reg_write(h->user, addr, value);
    if (wprotect)
        h->reg_write(h->user, wprotect, 0);
}

/* The key register is found from config0, not from addr, because addr may be the feed register:
   0x3FF5F048 + 0x1C gives 0x3FF5F064 for both. */
static void timg_write(const struct stub_hal *h, uint32_t config0, uint32_t addr, uint32_t value)
{
    guarded_write(h, config0 + TIMG_WDT_WPROTECT_OFF, WDT_KEY, addr, value);
}

void watchdogs_off(const struct stub_hal *h, const struct stub_watchdogs *w)
{
    unsigned i;
    /* Only the enable bit is cleared; the other configuration bits are written back as read. */
    guarded_write(h, w->rtc_wprotect, WDT_KEY, w->rtc_config0, rd(h, w->rtc_config0) & ~w->rtc_enable);
    for (i = 0; i < 2u; i++)
        if (w->timg_config0[i])
            timg_write(h, w->timg_config0[i], w->timg_config0[i],
                       (rd(h, w->timg_config0[i]) & ~TIMG_WDT_EN) | w->timg_update);
    /* This bit is set, not cleared: the super watchdog keeps running and feeds itself. */
    if (w->swd_config)
        guarded_write(h, w->swd_wprotect, w->swd_key, w->swd_config, rd(h, w->swd_config) | w->swd_auto_feed);
    watchdogs_feed(h, w);
}

/* The super watchdog is not fed here; it relies on the bit watchdogs_off has set. On the ESP32 a
   call makes nine register writes, three per watchdog, and on the ESP8266 just one. */
void watchdogs_feed(const struct stub_hal *h, const struct stub_watchdogs *w)
{
    unsigned i;
    guarded_write(h, w->rtc_wprotect, WDT_KEY, w->rtc_feed, w->rtc_feed_value);
    for (i = 0; i < 2u; i++)
        if (w->timg_config0[i])
            timg_write(h, w->timg_config0[i], w->timg_config0[i] + TIMG_WDT_FEED_OFF, 1u);
}
