/* ESP8266: UART0 register block, watchdogs and flash controller. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_WATCHDOGS stub_watchdogs_esp8266 /* watchdogs.c */
#define STUB_CHIP_ID 66u
#define STUB_SPI_BASE 0x60000200u /* SPI0, which also serves the cache */
#define STUB_SPI_RD_STATUS_OFF 0x10u
#define STUB_SPI_W0_OFF 0x40u /* page programs through the data registers */
