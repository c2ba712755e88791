/* Entered by the ROM loader after MEM_END, in machine mode: own stack, interrupts off, .bss
 * cleared, then the C main loop. */
    .section .text.start, "ax"
    .global stub_start
    .type stub_start, @function
stub_start:
    csrci mstatus, 8
    la sp, _stack_top
    la a0, _bss_start
    la a1, _bss_end
1:  bgeu a0, a1, 2f
    sw zero, 0(a0)
    addi a0, a0, 4
    j 1b
2:  call stub_main
3:  j 3b
    .size stub_start, . - stub_start
