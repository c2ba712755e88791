/* Entered by the ROM loader after MEM_END (with CALLX0 on the ESP8266, CALLX8 on the windowed
 * chips; this code never returns, and never executes ENTRY or RETW, so no window rotates):
 * interrupts off, own stack, .bss cleared, then the C main loop, all with the call0 ABI. */
    .section .text.start, "ax"
    .literal_position
    .literal .Lstack_top, _stack_top
    .literal .Lbss_start, _bss_start
    .literal .Lbss_end, _bss_end
    .literal .Lmain, stub_main
    .global stub_start
    .type stub_start, @function
    .align 4
stub_start:
    rsil a2, 15
    l32r a1, .Lstack_top
    l32r a2, .Lbss_start
    l32r a3, .Lbss_end
    movi a4, 0
1:  bgeu a2, a3, 2f
    s32i a4, a2, 0
    addi a2, a2, 4
    j 1b
2:  l32r a0, .Lmain
    callx0 a0
3:  j 3b
    .size stub_start, . - stub_start
