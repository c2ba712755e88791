/* ESP32-P4: UART0 and USB-Serial-JTAG register blocks, watchdogs and flash controller. */
#define STUB_UART_BASE 0x500CA000u
#define STUB_UART_DIV_MASK 0xFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_UART_REG_UPDATE_OFF 0x98u
#define STUB_WATCHDOGS stub_watchdogs_esp32p4 /* watchdogs.c */
#define STUB_CHIP_ID 18u
#define STUB_SPI_BASE 0x5008D000u /* SPI1 */
#define STUB_SPI_RD_STATUS_OFF 0x2Cu
#define STUB_USJ_BASE 0x500D2000u /* USB-Serial-JTAG */
#define STUB_USJ_ROM_ID 6u        /* the ROM's serial id of it */
