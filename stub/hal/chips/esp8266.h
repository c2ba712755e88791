/* ESP8266: UART0 register block and watchdogs. */
#define STUB_UART_BASE 0x60000000u
#define STUB_UART_DIV_MASK 0xFFFFFu
#define STUB_UART_CNT_MASK 0xFFu
#define STUB_WATCHDOGS stub_watchdogs_esp8266 /* watchdogs.c */
