/* Layout of an Xtensa stub: code and its literal pools in instruction RAM (which takes only
 * 32-bit accesses), constants, data and buffers in data RAM. The chip's file defines the iram
 * and dram regions and the ROM routine addresses. */
ENTRY(stub_start)

STUB_STACK_SIZE = 0x1000;

SECTIONS
{
    .text : ALIGN(4)
    {
        *(.literal.start .text.start)
        *(.literal .literal.* .text .text.*)
        . = ALIGN(4);
    } > iram

    .data : ALIGN(4)
    {
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
    } > dram

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > dram

    .noinit (NOLOAD) : ALIGN(16)
    {
        *(.noinit)
    } > dram

    .stack (NOLOAD) : ALIGN(16)
    {
        . += STUB_STACK_SIZE;
        _stack_top = .;
    } > dram

    /DISCARD/ : { *(.comment) *(.note*) *(.xtensa.info) *(.xt.*) *(.eh_frame*) }
}
