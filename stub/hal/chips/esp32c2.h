/* ESP32-C2: UART0 register block and watchdogs. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFu
#define STUB_UART_CNT_MASK 0x3FFu
#define STUB_UART_REG_UPDATE_OFF 0x0u
#define STUB_WATCHDOGS stub_watchdogs_esp32c2 /* watchdogs.c */
