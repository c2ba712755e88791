/* ESP32: UART0 register block, watchdogs and flash controller. */
#define STUB_UART_BASE 0x3FF40000u
#define STUB_UART_DIV_MASK 0xFFFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_WATCHDOGS stub_watchdogs_esp32 /* watchdogs.c */
#define STUB_CHIP_ID 32u
#define STUB_SPI_BASE 0x3FF42000u /* SPI1 */
#define STUB_SPI_RD_STATUS_OFF 0x10u
#define STUB_SPI_W0_OFF 0x80u /* page programs through the data registers */
