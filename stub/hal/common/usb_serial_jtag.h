/* The chip's USB-Serial-JTAG as the stub's port, where the ROM loader talked over it. Included
 * by every HAL file; it serves chips whose header names the block (STUB_USJ_BASE) and the ROM's
 * serial id of it (STUB_USJ_ROM_ID): ON_USJ says whether the port is in use, SERIAL_PORT is the
 * HAL's serial_port. The ROM's GetUartDevice is rom_get_uart_device, called directly unless the
 * HAL defines USJ_UART_DEVICE() (the windowed chips call it through their trampoline).
 *
 * Bytes out go into EP1's 64-byte IN FIFO and leave as one bulk packet when WR_DONE is written:
 * at the end of every SLIP frame (and after a keep-alive byte, outside any frame) and whenever
 * the FIFO is full. Bytes in are read from EP1 while OUT_EP_DATA_AVAIL is set; USB holds the host
 * back while the OUT FIFO is full, so nothing is lost. The stub never writes CONF0 (pads, pull-ups)
 * nor anything that resets the PHY: the host keeps its device. */
#ifndef STUB_USB_SERIAL_JTAG_H
#define STUB_USB_SERIAL_JTAG_H

#ifndef STUB_USJ_BASE
#define ON_USJ 0
#define SERIAL_PORT 0
#define usj_take(byte) 0
#define usj_put(byte) (void)(byte)
#define usj_flush() (void)0
#else
#define ON_USJ usj_active
#define SERIAL_PORT usj_port

#define USJ_EP1 (STUB_USJ_BASE + 0x0u)
#define USJ_EP1_CONF (STUB_USJ_BASE + 0x4u)
#define USJ_WR_DONE 0x1u
#define USJ_IN_EP_DATA_FREE 0x2u
#define USJ_OUT_EP_DATA_AVAIL 0x4u
#define USJ_PACKET_BYTES 64u
#define USJ_SLIP_END 0xC0u
/* UartDevice.buff_uart_no: after six 4-byte enums. */
#define ROM_UART_DEVICE_PORT_OFF 24u

#ifndef USJ_UART_DEVICE
const volatile uint8_t *rom_get_uart_device(void);
#define USJ_UART_DEVICE() rom_get_uart_device()
#endif

/* Zeroed at start-up; set once by usj_choose before the first byte. */
static uint8_t usj_active, usj_in_frame, usj_fill;

/* The port the ROM loader answered on is the one the host listens to. */
static void usj_choose(void)
{
    usj_active = USJ_UART_DEVICE()[ROM_UART_DEVICE_PORT_OFF] == STUB_USJ_ROM_ID;
}

static uint32_t usj_port(void *user)
{
    (void)user;
    return usj_active ? STUB_USJ_ROM_ID : 0u;
}

static int usj_take(uint8_t *byte)
{
    if ((REG(USJ_EP1_CONF) & USJ_OUT_EP_DATA_AVAIL) == 0)
        return 0;
    *byte = (uint8_t)REG(USJ_EP1);
    return 1;
}

/* The ring takes bytes one by one until none is left: up to a packet per look. */
static uint32_t usj_level(void)
{
    return (REG(USJ_EP1_CONF) & USJ_OUT_EP_DATA_AVAIL) ? USJ_PACKET_BYTES : 0u;
}

static void usj_flush(void)
{
    if (usj_fill == 0)
        return;
    REG(USJ_EP1_CONF) = USJ_WR_DONE;
    usj_fill = 0;
}

static void usj_put(uint8_t byte)
{
    /* The FIFO frees up once the host has taken the last packet; the host's bytes keep coming. */
    while ((REG(USJ_EP1_CONF) & USJ_IN_EP_DATA_FREE) == 0)
        rx_service();
    REG(USJ_EP1) = byte;
    usj_fill++;
    if (byte == USJ_SLIP_END)
        usj_in_frame ^= 1u;
    if (!usj_in_frame || usj_fill == USJ_PACKET_BYTES)
        usj_flush();
}

#endif
#endif
