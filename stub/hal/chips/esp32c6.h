/* ESP32-C6: UART0 and USB-Serial-JTAG register blocks, watchdogs and flash controller. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_UART_REG_UPDATE_OFF 0x98u
#define STUB_WATCHDOGS stub_watchdogs_esp32c6 /* watchdogs.c */
#define STUB_CHIP_ID 13u
#define STUB_SPI_BASE 0x60003000u /* SPI1 */
#define STUB_SPI_RD_STATUS_OFF 0x2Cu
#define STUB_USJ_BASE 0x6000F000u /* USB-Serial-JTAG */
#define STUB_USJ_ROM_ID 3u        /* the ROM's serial id of it */
