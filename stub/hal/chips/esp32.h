/* ESP32: UART0 register block and watchdogs. */
#define STUB_UART_BASE 0x3FF40000u
#define STUB_UART_DIV_MASK 0xFFFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_WATCHDOGS stub_watchdogs_esp32 /* watchdogs.c */
