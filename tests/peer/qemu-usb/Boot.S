// Entry of the bare-metal peer image: a multiboot header with the load
// addresses (the image is a flat binary), then 32-bit code that identity-maps
// the first 4 GiB with 2 MiB pages, enters long mode and calls PeerMain.
#define MB_MAGIC 0x1BADB002
#define MB_FLAGS 0x00010003

  .section .multiboot, "a"
  .align 4
multiboot_header:
  .long MB_MAGIC
  .long MB_FLAGS
  .long -(MB_MAGIC + MB_FLAGS)
  .long multiboot_header   // header_addr
  .long __image_start      // load_addr
  .long __data_end         // load_end_addr
  .long __bss_end          // bss_end_addr
  .long _start             // entry_addr

  .section .text.boot, "ax"
  .code32
  .globl _start
_start:
  cli
  movl $boot_stack_top, %esp
  // PML4[0] -> PDPT; PDPT[0..3] -> PD0..PD3; PDn[j] = 2 MiB page (n * 512 + j).
  movl $pdpt, %eax
  orl $0x3, %eax
  movl %eax, pml4
  xorl %ecx, %ecx
1:
  movl %ecx, %eax
  shll $12, %eax
  addl $pd, %eax
  orl $0x3, %eax
  movl %eax, pdpt(,%ecx,8)
  incl %ecx
  cmpl $4, %ecx
  jne 1b
  xorl %ecx, %ecx
2:
  movl %ecx, %eax
  shll $21, %eax
  orl $0x83, %eax
  movl %eax, pd(,%ecx,8)
  movl %ecx, %eax
  shrl $11, %eax
  movl %eax, pd+4(,%ecx,8)
  incl %ecx
  cmpl $2048, %ecx
  jne 2b
  movl $pml4, %eax
  movl %eax, %cr3
  movl %cr4, %eax
  orl $0x20, %eax          // PAE
  movl %eax, %cr4
  movl $0xC0000080, %ecx   // EFER
  rdmsr
  orl $0x100, %eax         // LME
  wrmsr
  movl %cr0, %eax
  orl $0x80000001, %eax    // PG, PE
  movl %eax, %cr0
  lgdt gdt_pointer
  ljmp $0x08, $long_mode

  .code64
long_mode:
  movw $0x10, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movabsq $boot_stack_top, %rsp
  call PeerMain
3:
  hlt
  jmp 3b

  .section .rodata.boot, "a"
  .align 8
gdt:
  .quad 0
  .quad 0x00AF9A000000FFFF  // 64-bit code
  .quad 0x00CF92000000FFFF  // data
gdt_pointer:
  .word gdt_pointer - gdt - 1
  .long gdt

  .section .bss.boot, "aw", @nobits
  .align 4096
pml4:
  .skip 4096
pdpt:
  .skip 4096
pd:
  .skip 4096 * 4
boot_stack:
  .skip 65536
boot_stack_top:
  .section .note.GNU-stack, "", @progbits
