// Port access. Sizes 1, 2 and 4 are served; any other size fails and does
// nothing.
#include "os/include/Vekio.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"

namespace {
bool ValidSize(BYTE size) { return size == 1 || size == 2 || size == 4; }
}  // namespace

extern "C" {

BOARD_EXPORT BOOL WINAPI GetPortVal(WORD port, PDWORD value, BYTE size) {
  if (sim::vekio::client::Active()) {
    uint32_t read = 0;
    if (!value || !ValidSize(size) || !sim::vekio::client::PortIn(port, size, &read)) return 0;
    *value = read;
    return 1;
  }
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !value || !ValidSize(size)) return 0;
  *value = machine->PortIn(port, size);
  return 1;
}

BOARD_EXPORT BOOL WINAPI SetPortVal(WORD port, DWORD value, BYTE size) {
  if (sim::vekio::client::Active()) return ValidSize(size) && sim::vekio::client::PortOut(port, value, size, nullptr);
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !ValidSize(size)) return 0;
  machine->PortOut(port, value, size);
  return 1;
}

// The seven register words (EAX, EBX, ECX, EDX, ESI, EDI, EBP) are loaded
// into the processor before the write; a write to the SMI command port runs
// the SMI to its end before this returns.
BOARD_EXPORT BOOL WINAPI SetPortValReg(WORD port, DWORD value, BYTE size, VEKIO_REGISTER_BLOCK regs) {
  if (sim::vekio::client::Active()) return ValidSize(size) && sim::vekio::client::PortOut(port, value, size, regs.Word);
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !ValidSize(size)) return 0;
  sim::SmiRegisters& r = machine->Processor().Registers();
  r.eax = regs.Word[0];
  r.ebx = regs.Word[1];
  r.ecx = regs.Word[2];
  r.edx = regs.Word[3];
  r.esi = regs.Word[4];
  r.edi = regs.Word[5];
  r.ebp = regs.Word[6];
  machine->PortOut(port, value, size);
  return 1;
}

}  // extern "C"
