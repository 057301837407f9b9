// Calls every VEKIO operation once, so that the import table names them all.
#include "os/include/Vekio.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != 0x7F) return 1;  // never taken: the calls only need to exist
  DWORD value = 0;
  QWORD msr = 0;
  HANDLE handle = nullptr;
  VEKIO_REGISTER_BLOCK regs = {};
  regs.Word[1] = value;
  ProgressRecord record = {};
  GetPortVal(0x80, &value, 1);
  SetPortVal(0x80, value, 1);
  SetPortValReg(0xB2, 0x20, 1, regs);
  PBYTE linear = MapPhysToLin(0, 0x1000, &handle);
  UnmapPhysicalMemory(handle, linear);
  VEKIO_PHYS phys = AllocatePhysMemory(0x1000, &handle);
  record.DataBuffer = static_cast<DWORD>(phys);
  FreePhysMemory(handle);
  VEKIO_ReadMSR(0x10, &msr);
  VEKIO_WriteMSR(0x10, &msr);
  SEG32_CALLBACK(0, record);
  return 1;
}
