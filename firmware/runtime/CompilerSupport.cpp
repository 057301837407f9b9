// Routines the compiler may call on its own (structure copies, large
// initialisers, pure virtual slots). Modules link no C library, so each
// module carries these, built on the runtime's memory routines.
#include "firmware/runtime/ModuleRuntime.h"

extern "C" {

void* memcpy(void* Dest, const void* Src, size_t Length) { return CopyMem(Dest, Src, Length); }
void* memmove(void* Dest, const void* Src, size_t Length) { return CopyMem(Dest, Src, Length); }
void* memset(void* Buffer, int Value, size_t Length) { return SetMem(Buffer, Length, static_cast<UINT8>(Value)); }
int memcmp(const void* A, const void* B, size_t Length) {
  const INTN Difference = CompareMem(A, B, Length);
  return Difference < 0 ? -1 : (Difference > 0 ? 1 : 0);
}

// A call through an unset pure virtual slot is a firmware fault: halt.
void __cxa_pure_virtual() {
  for (;;) CpuPause();
}

}  // extern "C"
