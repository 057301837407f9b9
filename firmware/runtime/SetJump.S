/*
 * SetJump / LongJump for the UEFI x64 calling convention (context in RCX,
 * value in RDX). The JUMP_CONTEXT offsets are those of Jump.h.
 *
 * Shadow stacks: when gJumpShadowStackEnabled is set and RDSSP reads a
 * nonzero pointer (RDSSP is a NOP, leaving 0, while shadow stacks are off),
 * SetJump pops its own return entry with INCSSP 1 and records the pointer,
 * then returns with a plain jump; LongJump unwinds the shadow stack by
 * (saved - current) / 8 entries before restoring the registers.
 */
        .text

        .bss
        .globl  gJumpShadowStackEnabled
        .hidden gJumpShadowStackEnabled
gJumpShadowStackEnabled:
        .byte   0

        .text
        .globl  SetJump
        .hidden SetJump
        .type   SetJump, @function
SetJump:
        xorl    %eax, %eax
        cmpb    $0, gJumpShadowStackEnabled(%rip)
        je      1f
        rdsspq  %rax
        testq   %rax, %rax
        jz      1f
        movl    $1, %edx
        incsspq %rdx
        rdsspq  %rax
1:      movq    %rax, 248(%rcx)
        popq    %rdx                    /* resume address */
        movq    %rbx, 0(%rcx)
        movq    %rsp, 8(%rcx)
        movq    %rbp, 16(%rcx)
        movq    %rdi, 24(%rcx)
        movq    %rsi, 32(%rcx)
        movq    %r12, 40(%rcx)
        movq    %r13, 48(%rcx)
        movq    %r14, 56(%rcx)
        movq    %r15, 64(%rcx)
        movq    %rdx, 72(%rcx)
        stmxcsr 80(%rcx)
        movdqu  %xmm6, 84(%rcx)
        movdqu  %xmm7, 100(%rcx)
        movdqu  %xmm8, 116(%rcx)
        movdqu  %xmm9, 132(%rcx)
        movdqu  %xmm10, 148(%rcx)
        movdqu  %xmm11, 164(%rcx)
        movdqu  %xmm12, 180(%rcx)
        movdqu  %xmm13, 196(%rcx)
        movdqu  %xmm14, 212(%rcx)
        movdqu  %xmm15, 228(%rcx)
        xorl    %eax, %eax
        jmp     *%rdx
        .size   SetJump, .-SetJump

        .globl  LongJump
        .hidden LongJump
        .type   LongJump, @function
LongJump:
        cmpb    $0, gJumpShadowStackEnabled(%rip)
        je      3f
        xorl    %eax, %eax
        rdsspq  %rax
        testq   %rax, %rax
        jz      3f
        movq    248(%rcx), %r8
        subq    %rax, %r8
        shrq    $3, %r8                 /* entries to unwind */
2:      testq   %r8, %r8
        jz      3f
        movq    $255, %r9               /* INCSSP uses the low 8 bits only */
        cmpq    %r9, %r8
        cmovbq  %r8, %r9
        incsspq %r9
        subq    %r9, %r8
        jmp     2b
3:      movq    0(%rcx), %rbx
        movq    16(%rcx), %rbp
        movq    24(%rcx), %rdi
        movq    32(%rcx), %rsi
        movq    40(%rcx), %r12
        movq    48(%rcx), %r13
        movq    56(%rcx), %r14
        movq    64(%rcx), %r15
        ldmxcsr 80(%rcx)
        movdqu  84(%rcx), %xmm6
        movdqu  100(%rcx), %xmm7
        movdqu  116(%rcx), %xmm8
        movdqu  132(%rcx), %xmm9
        movdqu  148(%rcx), %xmm10
        movdqu  164(%rcx), %xmm11
        movdqu  180(%rcx), %xmm12
        movdqu  196(%rcx), %xmm13
        movdqu  212(%rcx), %xmm14
        movdqu  228(%rcx), %xmm15
        movq    %rdx, %rax
        movq    8(%rcx), %rsp
        jmp     *72(%rcx)
        .size   LongJump, .-LongJump

        .section .note.GNU-stack,"",@progbits
