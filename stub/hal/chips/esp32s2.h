/* ESP32-S2: UART0 register block, watchdogs and flash controller. */
#define STUB_UART_BASE 0x3F400000u
#define STUB_UART_DIV_MASK 0xFFFFFu
#define STUB_UART_CNT_MASK 0x3FFu
#define STUB_WATCHDOGS stub_watchdogs_esp32s2 /* watchdogs.c */
#define STUB_CHIP_ID 2u
#define STUB_SPI_BASE 0x3F402000u /* SPI1 */
#define STUB_SPI_RD_STATUS_OFF 0x2Cu
