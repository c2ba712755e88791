/* ESP32-H2: UART0 register block and watchdogs. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_UART_REG_UPDATE_OFF 0x98u
#define STUB_WATCHDOGS stub_watchdogs_esp32h2 /* watchdogs.c */
