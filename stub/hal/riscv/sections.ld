/* Layout of a RISC-V stub: code in the chip's instruction RAM, everything else in data RAM.
 * The chip's file defines the iram and dram regions and the ROM routine addresses. */
ENTRY(stub_start)

STUB_STACK_SIZE = 0x1000;

SECTIONS
{
    .text : ALIGN(4)
    {
        *(.text.start)
        *(.text .text.*)
        . = ALIGN(4);
    } > iram

    .data : ALIGN(4)
    {
        *(.rodata .rodata.* .srodata .srodata.*)
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    } > dram

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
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

    /DISCARD/ : { *(.comment) *(.note*) *(.riscv.attributes) *(.eh_frame*) }
}
