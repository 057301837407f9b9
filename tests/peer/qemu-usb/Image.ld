/* The peer image: one flat block loaded at 1 MiB (multiboot header first). */
ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  __image_start = .;
  .text : { KEEP(*(.multiboot)) *(.text.boot) *(.text .text.*) }
  .rodata : { *(.rodata.boot) *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __data_end = .;
  .bss : { *(.bss.boot) *(.bss .bss.*) *(COMMON) }
  __bss_end = .;
  /DISCARD/ : { *(.eh_frame) *(.note*) *(.comment) }
}
