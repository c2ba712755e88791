/* ESP32-S3: UART0 and USB-Serial-JTAG register blocks, watchdogs and flash controller. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFu
#define STUB_UART_CNT_MASK 0x3FFu
#define STUB_WATCHDOGS stub_watchdogs_esp32s3 /* watchdogs.c */
#define STUB_CHIP_ID 9u
#define STUB_SPI_BASE 0x60002000u /* SPI1 */
#define STUB_SPI_RD_STATUS_OFF 0x2Cu
#define STUB_USJ_BASE 0x60038000u /* USB-Serial-JTAG */
#define STUB_USJ_ROM_ID 4u        /* the ROM's serial id of it */
