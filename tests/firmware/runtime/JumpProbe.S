/* Test probe for SetJump/LongJump (System V entry: RDI = context, RSI = out).
 * Loads known values into every register the UEFI x64 convention keeps
 * across calls, saves with SetJump, clobbers them all, LongJumps back with 7
 * and stores what it finds in out[] (layout in JumpTest.cpp). */
        .text
        .globl  RunJumpProbe
        .type   RunJumpProbe, @function
RunJumpProbe:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $72, %rsp               /* 32 shadow bytes, then locals; 16-byte aligned */
        movq    %rsi, 32(%rsp)          /* out */
        movq    %rdi, 40(%rsp)          /* context */
        stmxcsr 48(%rsp)                /* caller's MXCSR */
        movl    $0x7F80, 52(%rsp)       /* all masked, round toward zero */
        ldmxcsr 52(%rsp)
        movabsq $0xA0A0A0A000000006, %rax
        movq    %rax, %xmm6
        punpcklqdq %xmm6, %xmm6
        movabsq $0xA0A0A0A000000007, %rax
        movq    %rax, %xmm7
        punpcklqdq %xmm7, %xmm7
        movabsq $0xA0A0A0A000000008, %rax
        movq    %rax, %xmm8
        punpcklqdq %xmm8, %xmm8
        movabsq $0xA0A0A0A000000009, %rax
        movq    %rax, %xmm9
        punpcklqdq %xmm9, %xmm9
        movabsq $0xA0A0A0A00000000A, %rax
        movq    %rax, %xmm10
        punpcklqdq %xmm10, %xmm10
        movabsq $0xA0A0A0A00000000B, %rax
        movq    %rax, %xmm11
        punpcklqdq %xmm11, %xmm11
        movabsq $0xA0A0A0A00000000C, %rax
        movq    %rax, %xmm12
        punpcklqdq %xmm12, %xmm12
        movabsq $0xA0A0A0A00000000D, %rax
        movq    %rax, %xmm13
        punpcklqdq %xmm13, %xmm13
        movabsq $0xA0A0A0A00000000E, %rax
        movq    %rax, %xmm14
        punpcklqdq %xmm14, %xmm14
        movabsq $0xA0A0A0A00000000F, %rax
        movq    %rax, %xmm15
        punpcklqdq %xmm15, %xmm15
        movabsq $0x1111111111111111, %rbx
        movabsq $0x2222222222222222, %rbp
        movabsq $0x3333333333333333, %rdi
        movabsq $0x4444444444444444, %rsi
        movabsq $0x5555555555555555, %r12
        movabsq $0x6666666666666666, %r13
        movabsq $0x7777777777777777, %r14
        movabsq $0x8888888888888888, %r15
        movq    %rsp, 56(%rsp)
        movq    40(%rsp), %rcx
        call    SetJump
        testq   %rax, %rax
        jnz     1f
        xorq    %rbx, %rbx
        xorq    %rbp, %rbp
        xorq    %rdi, %rdi
        xorq    %rsi, %rsi
        xorq    %r12, %r12
        xorq    %r13, %r13
        xorq    %r14, %r14
        xorq    %r15, %r15
        pxor    %xmm6, %xmm6
        pxor    %xmm7, %xmm7
        pxor    %xmm8, %xmm8
        pxor    %xmm9, %xmm9
        pxor    %xmm10, %xmm10
        pxor    %xmm11, %xmm11
        pxor    %xmm12, %xmm12
        pxor    %xmm13, %xmm13
        pxor    %xmm14, %xmm14
        pxor    %xmm15, %xmm15
        movl    $0x1F80, 52(%rsp)
        ldmxcsr 52(%rsp)
        movq    40(%rsp), %rcx
        movl    $7, %edx
        call    LongJump
        ud2
1:      movq    32(%rsp), %r11
        movq    %rax, 0(%r11)
        movq    %rbx, 8(%r11)
        movq    %rbp, 16(%r11)
        movq    %rdi, 24(%r11)
        movq    %rsi, 32(%r11)
        movq    %r12, 40(%r11)
        movq    %r13, 48(%r11)
        movq    %r14, 56(%r11)
        movq    %r15, 64(%r11)
        movq    %rsp, 72(%r11)
        movq    56(%rsp), %rax
        movq    %rax, 80(%r11)
        stmxcsr 88(%r11)
        movdqu  %xmm6, 96(%r11)
        movdqu  %xmm7, 112(%r11)
        movdqu  %xmm8, 128(%r11)
        movdqu  %xmm9, 144(%r11)
        movdqu  %xmm10, 160(%r11)
        movdqu  %xmm11, 176(%r11)
        movdqu  %xmm12, 192(%r11)
        movdqu  %xmm13, 208(%r11)
        movdqu  %xmm14, 224(%r11)
        movdqu  %xmm15, 240(%r11)
        ldmxcsr 48(%rsp)
        addq    $72, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   RunJumpProbe, .-RunJumpProbe
        .section .note.GNU-stack,"",@progbits
