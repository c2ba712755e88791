/* uint32_t rom_call(fn, a, b, c, d, e, f): calls a windowed-ABI ROM routine from call0 code.
 *
 * The assembler of this call0 toolchain knows no windowed opcodes, so CALLX8 is emitted as raw
 * bytes. The callee's window starts at our a8: a10..a15 carry its arguments, a10 its result, and
 * a8..a15 are lost, so the call0 callee-saved a12..a15 (and a0) are kept on the stack. Should the
 * ROM's call chain grow deep enough to spill our frame, the overflow handler stores our a4..a7
 * 32 bytes below the pointer it finds at [sp - 12]: that pointer names the bottom of this frame. */
    .section .text.rom_call, "ax"
    .global rom_call
    .type rom_call, @function
    .align 4
rom_call:
    l32i a8, a1, 0          /* f, the call0 ABI's seventh argument, on the stack */
    addi a1, a1, -48
    s32i a0, a1, 16
    s32i a12, a1, 20
    s32i a13, a1, 24
    s32i a14, a1, 28
    s32i a15, a1, 32
    mov a15, a8
    addi a8, a1, 32         /* spill area for a4..a7: [a1 + 0, a1 + 16) */
    addi a9, a1, -16
    s32i a8, a9, 4          /* [sp - 12] */
    mov a10, a3
    mov a11, a4
    mov a12, a5
    mov a13, a6
    mov a14, a7
    .byte 0xE0, 0x02, 0x00  /* callx8 a2 */
    mov a2, a10
    l32i a0, a1, 16
    l32i a12, a1, 20
    l32i a13, a1, 24
    l32i a14, a1, 28
    l32i a15, a1, 32
    addi a1, a1, 48
    ret
    .size rom_call, . - rom_call
