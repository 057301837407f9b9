// The platform's flash protocols over the machine's flash part (SMM
// database): the guarded flash protocol ECB867AB-... (read, erase, write,
// erase-and-write, write enable/disable) and the read-only flash service
// 00FED7C6-...; and the DXE services table, whose GetMemorySpaceDescriptor
// answers from the machine's memory map. Address forms: uefi/PlatformFlash.h.
//
// Every install fills the tables afresh, so slots a module replaced (the
// secure flash service's write guard) point at the board again after the
// modules are unloaded.
#include <cstring>
#include <vector>

#include "sim/machine/FlashLayout.h"
#include "sim/smm/CoreInternal.h"
#include "uefi/DxeServices.h"
#include "uefi/PlatformFlash.h"

namespace sim::smm {

namespace {

// One instance serves the whole process, and modules hold pointers to the three tables in it, so
// it needs static storage. Beside the tables it keeps the write-enable count that the erase and
// write calls consult.
struct FlashProtocolState {
  PLATFORM_FLASH_PROTOCOL flash{};
  FLASH_SERVICE_PROTOCOL service{};
  EFI_DXE_SERVICES dxe{};
  unsigned write_enables = 0;
};
FlashProtocolState g_flash;

// The protocol functions receive no context argument, so the flash part is looked up through the
// current core on each call instead of being remembered.
FlashPart& Part() { return Core().machine().Flash(); }

// The flash offset of a request, or false.
bool Offset(UINTN address, UINTN length, uint32_t* offset) {
  return flash::ToFlashOffset(address, length, offset);
}

// Reading needs no write enable. A null buffer is accepted when the length is 0, but the address
// must still pass the range conversion.
EFI_STATUS EFIAPI FlashRead(UINTN address, UINTN length, VOID* buffer) {
  uint32_t offset = 0;
  if ((length != 0 && buffer == nullptr) || !Offset(address, length, &offset)) return EFI_INVALID_PARAMETER;
  if (length != 0) Part().Read(offset, buffer, static_cast<uint32_t>(length));
  return EFI_SUCCESS;
}

// The gate shared by erase, write and update. Bad parameters are reported before a missing enable,
// so EFI_ACCESS_DENIED means the request itself was well formed. A length of 0 goes through the
// same checks, which is why the callers look for it only after the status.
EFI_STATUS CheckWrite(UINTN address, UINTN length, const VOID* data, bool needs_data, uint32_t* offset) {
  if ((needs_data && length != 0 && data == nullptr) || !Offset(address, length, offset)) return EFI_INVALID_PARAMETER;
  if (g_flash.write_enables == 0) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

// Passes needs_data as false, because an erase has no source buffer and the null pointer must not
// be rejected.
EFI_STATUS EFIAPI FlashErase(UINTN address, UINTN length) {
  uint32_t offset = 0;
  const EFI_STATUS status = CheckWrite(address, length, nullptr, false, &offset);
  if (EFI_ERROR(status) || length == 0) return status;
  return Part().Erase(offset, static_cast<uint32_t>(length)) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Compares the part's contents with the request, so a program step that reports success but leaves
// other bytes behind still ends in EFI_DEVICE_ERROR.
bool ReadsBack(uint32_t offset, const VOID* data, UINTN length) {
  return std::memcmp(Part().Data() + offset, data, length) == 0;
}

// Programs straight over the present contents without erasing. A caller that needs the block
// erased first uses FlashErase or FlashUpdate.
EFI_STATUS EFIAPI FlashWrite(UINTN address, UINTN length, VOID* data) {
  uint32_t offset = 0;
  const EFI_STATUS status = CheckWrite(address, length, data, true, &offset);
  // Leaving here on length 0 also keeps a null data pointer, which CheckWrite allows in that case,
  // away from Program and memcmp.
  if (EFI_ERROR(status) || length == 0) return status;
  if (!Part().Program(offset, data, static_cast<uint32_t>(length))) return EFI_DEVICE_ERROR;
  return ReadsBack(offset, data, length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Read, modify, erase, program: the request is widened to whole blocks so that neighbouring bytes
// survive the erase. If kBlockSize were 0x1000, offset 0x1234 with length 0x2000 would give first
// 0x1000 and end 0x4000, so three blocks are rewritten.
EFI_STATUS EFIAPI FlashUpdate(UINTN address, UINTN length, VOID* data) {
  uint32_t offset = 0;
  const EFI_STATUS status = CheckWrite(address, length, data, true, &offset);
  if (EFI_ERROR(status) || length == 0) return status;
  const uint32_t first = offset / flash::kBlockSize * flash::kBlockSize;
  // Rounds up to the next block boundary; an end already on a boundary stays put. The sum is
  // formed in 64 bits and narrowed only after rounding.
  const uint32_t end = static_cast<uint32_t>((uint64_t{offset} + length + flash::kBlockSize - 1) / flash::kBlockSize *
                                             flash::kBlockSize);
  // This copy must be taken before the erase, as it is the only place the surrounding bytes are
  // kept.
  std::vector<uint8_t> blocks(Part().Data() + first, Part().Data() + end);
  std::memcpy(blocks.data() + (offset - first), data, length);
  if (!Part().Erase(first, end - first)) return EFI_DEVICE_ERROR;
  if (!Part().Program(first, blocks.data(), end - first)) return EFI_DEVICE_ERROR;
  return ReadsBack(offset, data, length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Enables nest: after two of them, one disable still leaves writing allowed.
EFI_STATUS EFIAPI FlashWriteEnable() {
  ++g_flash.write_enables;
  return EFI_SUCCESS;
}

// A disable without a matching enable is refused. Decrementing the unsigned count from 0 would
// wrap to its largest value and leave writing enabled.
EFI_STATUS EFIAPI FlashWriteDisable() {
  if (g_flash.write_enables == 0) return EFI_NOT_READY;
  --g_flash.write_enables;
  return EFI_SUCCESS;
}

// The descriptor carries the base and size of the range that was found, not the queried address,
// so BaseAddress can differ from base.
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  if (descriptor == nullptr) return EFI_INVALID_PARAMETER;
  const Machine::MemoryRange range = Core().machine().FindMemoryRange(base);
  // Fields not set below read as zero; for a nonexistent range that includes Capabilities and
  // Attributes.
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->BaseAddress = range.base;
  descriptor->Length = range.size;
  switch (range.kind) {
    case layout::MemoryKind::kRam:
      descriptor->GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
      descriptor->Capabilities = EFI_MEMORY_UC | EFI_MEMORY_WB;
      descriptor->Attributes = EFI_MEMORY_WB;
      break;
    case layout::MemoryKind::kReserved:
    // SMRAM is reported exactly like reserved memory, so the type alone does not tell a caller
    // which of the two it has.
    case layout::MemoryKind::kSmram:
      descriptor->GcdMemoryType = EfiGcdMemoryTypeReserved;
      descriptor->Capabilities = EFI_MEMORY_UC | EFI_MEMORY_WB;
      descriptor->Attributes = EFI_MEMORY_WB;
      break;
    case layout::MemoryKind::kMmio:
    // Flash is described as a device window: uncached, and kept available at runtime.
    case layout::MemoryKind::kFlash:
      descriptor->GcdMemoryType = EfiGcdMemoryTypeMemoryMappedIo;
      descriptor->Capabilities = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
      descriptor->Attributes = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
      break;
    // An address outside the known kinds is still a successful query; the caller must look at the
    // type, not the status.
    default:
      descriptor->GcdMemoryType = EfiGcdMemoryTypeNonExistent;
      break;
  }
  return EFI_SUCCESS;
}

// Gives the unused slots a real target, so calling one returns an error instead of jumping through
// a null pointer.
EFI_STATUS EFIAPI Unserved() { return EFI_UNSUPPORTED; }

void FillDxeServices(EFI_DXE_SERVICES& t) {
  t.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  t.Hdr.HeaderSize = sizeof t;
  // A service slot left out of this list keeps the null value from the reset in
  // InstallFlashProtocols.
  EFI_DXE_SERVICE_UNSERVED* slots[] = {&t.AddMemorySpace,     &t.AllocateMemorySpace, &t.FreeMemorySpace,
                                       &t.RemoveMemorySpace,  &t.SetMemorySpaceAttributes, &t.GetMemorySpaceMap,
                                       &t.AddIoSpace,         &t.AllocateIoSpace,     &t.FreeIoSpace,
                                       &t.RemoveIoSpace,      &t.GetIoSpaceDescriptor, &t.GetIoSpaceMap,
                                       &t.Dispatch,           &t.Schedule,            &t.Trust,
                                       &t.ProcessFirmwareVolume, &t.SetMemorySpaceCapabilities};
  for (auto* slot : slots) *slot = Unserved;
  t.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
}

}  // namespace

void InstallFlashProtocols(SmmCore& core) {
  // Besides clearing the tables, this sets the write-enable count to 0, so an enable left open by
  // an unloaded module does not carry over.
  g_flash = {};
  g_flash.flash = {FlashRead,        FlashErase,        FlashWrite, FlashUpdate,
                   FlashWriteEnable, FlashWriteDisable, flash::kBlockSize, flash::kFlashSize};
  g_flash.service = {FlashRead, flash::kBlockSize, flash::kFlashSize};
  FillDxeServices(g_flash.dxe);
  EFI_HANDLE handle = nullptr;
  core.SmmProtocols().Install(&handle, &gPlatformFlashProtocolGuid, &g_flash.flash);
  // Starts from null again so that the second protocol asks for a handle of its own.
  handle = nullptr;
  core.SmmProtocols().Install(&handle, &gFlashServiceProtocolGuid, &g_flash.service);
  core.InstallSystemConfigurationTable(gEfiDxeServicesTableGuid, &g_flash.dxe);
}

// Exposes the nesting count; a nonzero value once a module has finished its flash work means an
// enable was not paired with a disable.
unsigned SmmCore::FlashWriteEnables() { return g_flash.write_enables; }

}  // namespace sim::smm
