/* STM32F100 value line, smallest part with every peripheral the station
 * uses: 64 KiB flash, 8 KiB RAM. No heap: nothing provides _sbrk, so a link
 * that pulls malloc (or operator new) fails, and the asserts below say so. */

ENTRY(Reset_Handler)

/* Stack reserve at the top of RAM. The memory report computes the worst case
 * from the call graph (every priority level nested on the deepest thread
 * path) and fails the build when it exceeds this figure. With the sensor
 * drivers' handlers that case is about 1 KiB. */
_Min_Stack_Size = 0x480;

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  /* The core fetches the stack top and the reset vector from address 0
   * (flash is aliased there at boot); the handlers follow at once. */
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector.head))
    KEEP(*(.isr_vector.handlers))
  } > FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    . = ALIGN(4);
  } > FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  /* Static constructors, run by Reset_Handler; expected to stay empty. */
  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The stack grows down from _estack; the reserve below it is kept free. */
  ._stack (_estack - _Min_Stack_Size) (NOLOAD) :
  {
    _sstack = .;
    . = . + _Min_Stack_Size;
  } > RAM

  /* Nothing in the image runs destructors or unwinds. */
  /DISCARD/ :
  {
    *(.fini_array*) *(.init) *(.fini)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }

  /* The interrupt priority table, for the memory report: in the ELF file,
   * not in flash. */
  .velmora.irq_priorities 0 (INFO) : { KEEP(*(.velmora.irq_priorities)) }
}

ASSERT(SIZEOF(.isr_vector) == 72 * 4, "vector table: 72 entries expected (stack top, reset, 70 handlers)")
ASSERT(_Min_Stack_Size % 8 == 0, "stack reserve must keep the 8-byte stack alignment")
ASSERT(_ebss <= _sstack, "RAM: .data and .bss overlap the stack reserve")
ASSERT(_sidata + SIZEOF(.data) <= ORIGIN(FLASH) + LENGTH(FLASH), "flash: image does not fit")
ASSERT(!DEFINED(malloc) && !DEFINED(_malloc_r) && !DEFINED(free) && !DEFINED(_free_r), "heap: malloc/free linked into the image")
ASSERT(!DEFINED(_Znwj) && !DEFINED(_Znaj) && !DEFINED(_ZdlPv) && !DEFINED(_ZdaPv) && !DEFINED(_ZdlPvj), "heap: operator new/delete linked into the image")
