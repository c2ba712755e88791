/* The watchdogs of a chip, as registers, and what the stub does about them: it switches off
 * every one it can at start (a chip erase is one ROM call that outlasts them) and feeds them
 * during long work as well, in case one could not be switched off. */
#ifndef STUB_WATCHDOGS_H
#define STUB_WATCHDOGS_H

#include <stdint.h>

#include "hal.h"

#define WDT_KEY 0x50D83AA1u     /* write key of the RTC, LP and timer group watchdogs */
#define SWD_RTC_KEY 0x8F1D312Au /* write key of the super watchdog in an RTC_CNTL block */
#define TIMG_WDT_EN (1u << 31)
#define TIMG_WDT_CONF_UPDATE (1u << 22)
#define TIMG_WDT_FEED_OFF 0x18u /* from the watchdog's CONFIG0 register */
#define TIMG_WDT_WPROTECT_OFF 0x1Cu

struct stub_watchdogs {
    /* RTC (LP) watchdog, or the ESP8266's watchdog; wprotect 0 where no key guards it. */
    uint32_t rtc_config0, rtc_enable, rtc_feed, rtc_feed_value, rtc_wprotect;
    /* Super watchdog, which cannot be stopped everywhere but feeds itself when told to; 0: none. */
    uint32_t swd_config, swd_auto_feed, swd_wprotect, swd_key;
    /* CONFIG0 of the timer groups' watchdogs (0: none), and the bit that makes them take it. */
    uint32_t timg_config0[2];
    uint32_t timg_update;
};

extern const struct stub_watchdogs stub_watchdogs_esp8266, stub_watchdogs_esp32, stub_watchdogs_esp32s2,
    stub_watchdogs_esp32s3, stub_watchdogs_esp32c3, stub_watchdogs_esp32c2, stub_watchdogs_esp32c6,
    stub_watchdogs_esp32h2, stub_watchdogs_esp32p4;

/* The table of a stub id, or null. */
const struct stub_watchdogs *stub_watchdogs_for(uint8_t stub_id);

void watchdogs_off(const struct stub_hal *h, const struct stub_watchdogs *w);
void watchdogs_feed(const struct stub_hal *h, const struct stub_watchdogs *w);

#endif
