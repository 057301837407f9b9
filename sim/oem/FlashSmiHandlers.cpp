/*
 * Serves software SMI commands that program the flash part and get or set variables for a caller
 * outside SMRAM. The constructor registers one of two plain callbacks for each command, and these
 * reach the object through g_handlers. The handlers take the physical address of a request block
 * from a CPU register, check the range, copy the block and decode only the copy. Each flash
 * command leaves one record in requests_, failed ones too, while a variable request gets its
 * answer written back into its block.
 */
#include "sim/oem/FlashSmiHandlers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "uefi/BufferValidation.h"
#include "uefi/PlatformFlash.h"
#include "uefi/SmmSwDispatch2.h"

namespace sim::oem {

namespace {

FlashSmiHandlers* g_handlers = nullptr;  // one board at a time

EFI_STATUS EFIAPI FlashSmi(EFI_HANDLE, CONST VOID*, VOID* comm_buffer, UINTN*) {
  // Five commands share this callback, so the command byte has to come from the context. The
  // result goes into the record and not into the return value.
  const auto* sw = static_cast<const EFI_SMM_SW_CONTEXT*>(comm_buffer);
  if (g_handlers != nullptr && sw != nullptr) g_handlers->HandleFlash(sw->CommandPort);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  if (g_handlers != nullptr) g_handlers->HandleVariable();
  return EFI_SUCCESS;
}

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// Error code of a variable request: 0x80 | the low bits of the status.
uint8_t VariableErrorCode(EFI_STATUS status) {
  // The error bit at the top of the status is cut off and the code below it stays: EFI_NOT_FOUND,
  // error 14, gives 0x80 | 0x0E = 0x8E.
  return static_cast<uint8_t>(0x80 | (status & 0x7F));
}

}  // namespace

acpi::NamedDword PublishAsfh(Machine& machine) {
  uint8_t d[32] = {};
  // The eight signature bytes go in without a terminating zero, and six 32-bit values follow, 8 +
  // 6 * 4 = 32 bytes. Readers rely on these offsets, so the order is fixed.
  std::memcpy(d, "ASFHDESC", 8);
  Put32(d + 8, AsfhLayout::kDataBuffer);
  Put32(d + 12, AsfhLayout::kRequestBlock);
  Put32(d + 16, AsfhLayout::kPolicy);
  Put32(d + 20, AsfhLayout::kLoadRequest);
  Put32(d + 24, AsfhLayout::kChunk);
  Put32(d + 28, AsfhLayout::kMethod);
  machine.WritePhys(AsfhLayout::kDescriptor, d, sizeof d);
  return {"ASFH", AsfhLayout::kDescriptor};
}

acpi::NamedDword PublishAnvm(Machine& machine) {
  uint8_t d[24] = {};
  std::memcpy(d, "ANVMDESC", 8);
  Put32(d + 8, AnvmLayout::kRequestBlock);
  Put32(d + 12, AnvmLayout::kInfoBlock);
  Put32(d + 16, AnvmLayout::kNameBuffer);
  Put32(d + 20, AnvmLayout::kDataBuffer);
  machine.WritePhys(AnvmLayout::kDescriptor, d, sizeof d);
  return {"ANVM", AnvmLayout::kDescriptor};
}

FlashSmiHandlers::FlashSmiHandlers(Machine& machine, smm::SmmCore& core) : machine_(machine), core_(core) {
  g_handlers = this;
  void* interface = nullptr;
  core_.SmmProtocols().Locate(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, &interface);
  auto* dispatch = static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL*>(interface);
  // Without the dispatch protocol no command is registered, so it has to be installed before this
  // object is created.
  if (dispatch == nullptr) return;
  for (uint8_t command : {kBegin, kClearNv, kErase, kWrite, kEnd, kVariable}) {
    EFI_SMM_SW_REGISTER_CONTEXT context = {command};
    EFI_HANDLE handle = nullptr;
    if (dispatch->Register(dispatch, command == kVariable ? VariableSmi : FlashSmi, &context, &handle) == EFI_SUCCESS)
      handles_.push_back(handle);
  }
}

FlashSmiHandlers::~FlashSmiHandlers() {
  // The registrations are not undone here; a callback that finds g_handlers null does nothing and
  // returns success.
  if (g_handlers == this) g_handlers = nullptr;
}

unsigned FlashSmiHandlers::CountOf(uint8_t command) const {
  return static_cast<unsigned>(
      std::count_if(requests_.begin(), requests_.end(), [command](const FlashSmiRecord& r) { return r.command == command; }));
}

// Request blocks and buffers must be ordinary memory outside SMRAM, as the
// buffer-validation service decides.
bool FlashSmiHandlers::Outside(uint64_t pa, uint64_t length) const {
  SMM_BUFFER_VALIDATION_PROTOCOL* service = nullptr;
  if (EFI_ERROR(core_.Smst()->SmmLocateProtocol(&gSmmBufferValidationProtocolGuid, nullptr,
                                                 reinterpret_cast<VOID**>(&service))))
    return false;
  return service->IsOutsideSmram(pa, length) == EFI_SUCCESS;
}

// Flash request block (EBX, 17 bytes):
//   0 8 data buffer address, 8 4 flash offset, 12 4 byte count, 16 1 service byte
void FlashSmiHandlers::HandleFlash(uint8_t command) {
  FlashSmiRecord record;
  record.command = command;
  PLATFORM_FLASH_PROTOCOL* flash = nullptr;
  core_.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, reinterpret_cast<void**>(&flash));
  if (flash == nullptr) {
    record.status = EFI_NOT_FOUND;
    requests_.push_back(record);
    return;
  }
  // These two take no parameters and are handled before EBX is read, so it may hold anything for
  // them.
  if (command == kBegin || command == kEnd) {
    record.status = command == kBegin ? flash->DeviceWriteEnable() : flash->DeviceWriteDisable();
    requests_.push_back(record);
    return;
  }
  const uint64_t block = machine_.Processor().Registers().ebx;
  uint8_t raw[17] = {};
  if (!Outside(block, sizeof raw)) {
    record.status = EFI_ACCESS_DENIED;
    requests_.push_back(record);
    return;
  }
  // One read fills raw, and every field comes from it, so memory that changes afterwards cannot
  // alter a value already checked.
  machine_.ReadPhys(block, raw, sizeof raw);
  uint64_t data = 0;
  std::memcpy(&data, raw, 8);
  record.offset = Get32(raw + 8);
  record.count = Get32(raw + 12);
  if (command == kClearNv) {
    // Recorded only: the new image brings the NVRAM regions it wants.
    record.status = EFI_SUCCESS;
  } else if (record.count == 0 || record.count > kMaxTransfer) {
    // The count is bounded before it serves as an erase length or as the size of the buffer below.
    record.status = EFI_INVALID_PARAMETER;
  } else if (command == kErase) {
    // An erase uses no data, so the buffer address in the block is not looked at.
    record.status = flash->Erase(record.offset, record.count);
  } else if (!Outside(data, record.count)) {
    // The data buffer needs its own check, since a good request block says nothing about where its
    // pointer leads.
    record.status = EFI_ACCESS_DENIED;
  } else {
    std::vector<uint8_t> bytes(record.count);
    machine_.ReadPhys(data, bytes.data(), bytes.size());
    record.status = flash->Write(record.offset, record.count, bytes.data());
  }
  requests_.push_back(record);
}

// Variable request block (ESI, 128 bytes):
//   0 4 command word ((1 get | 3 set) << 8 | 0xEF; answer: error code << 8)
//   4 4 info block address, 24 4 status (bit 0: failed)
// Info block (128 bytes): 0 16 GUID, 16 4 name address (UTF-16, at most 512
//   bytes), 20 4 attributes, 24 4 data size, 28 4 data address.
void FlashSmiHandlers::HandleVariable() {
  ++variable_requests_;
  // The request is counted even with answers switched off; its block then stays as the caller left
  // it.
  if (!variable_answers_) return;
  const uint64_t request = machine_.Processor().Registers().esi;
  // A refused block leaves no place for a status, so the request ends without an answer.
  if (!Outside(request, 128)) return;
  uint8_t block[128];
  machine_.ReadPhys(request, block, sizeof block);
  const uint32_t command = Get32(block);
  // This status stands when the command, the operation or the info block address is refused, so
  // those cases are still answered at the end.
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  uint8_t info[128] = {};
  const uint64_t info_address = Get32(block + 4);
  // A command word of 0x3EF splits into command byte 0xEF and operation 3. Bits 16 and up are
  // ignored.
  const uint8_t operation = static_cast<uint8_t>(command >> 8);
  if ((command & 0xFF) == kVariable && (operation == 1 || operation == 3) && Outside(info_address, sizeof info)) {
    machine_.ReadPhys(info_address, info, sizeof info);
    EFI_GUID guid;
    std::memcpy(&guid, info, sizeof guid);
    const uint64_t name_address = Get32(info + 16);
    UINT32 attributes = Get32(info + 20);
    UINTN size = Get32(info + 24);
    const uint64_t data_address = Get32(info + 28);
    std::u16string name;
    // All 512 bytes must pass even for a short name, because 256 units are read at once.
    if (Outside(name_address, 512)) {
      char16_t units[256];
      machine_.ReadPhys(name_address, units, sizeof units);
      size_t n = 0;
      while (n < 256 && units[n] != 0) ++n;
      // If no zero is found among the 256 units the name stays empty, and the request is refused
      // below.
      if (n < 256) name.assign(units, n);
    }
    SMM_VARIABLE_PROTOCOL* variables = nullptr;
    const EFI_GUID protocol = SMM_VARIABLE_PROTOCOL_GUID;
    core_.SmmProtocols().Locate(&protocol, nullptr, reinterpret_cast<void**>(&variables));
    if (variables == nullptr) {
      status = EFI_UNSUPPORTED;
    } else if (name.empty() || size > kMaxTransfer || !Outside(data_address, size == 0 ? 1 : size)) {
      // An empty range never counts as ordinary memory, so a size of 0 is checked as one byte. A
      // caller that only asks for the length therefore still needs a valid data address.
      status = EFI_INVALID_PARAMETER;
    } else if (operation == 1) {
      std::vector<uint8_t> data(size);
      status = variables->GetVariable(name.c_str(), &guid, &attributes, &size, data.data());
      if (status == EFI_SUCCESS) machine_.WritePhys(data_address, data.data(), size);
      // A buffer that is too small also gets the info block back, with the needed length: asking
      // with size 0 for a 12-byte value stores 12 at offset 24, while the request itself reports
      // failure.
      if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) {
        Put32(info + 20, attributes);
        Put32(info + 24, static_cast<uint32_t>(size));
        machine_.WritePhys(info_address, info, sizeof info);
      }
    } else {
      std::vector<uint8_t> data(size);
      machine_.ReadPhys(data_address, data.data(), size);
      status = variables->SetVariable(name.c_str(), &guid, attributes, size, data.data());
    }
  }
  // Success clears the command word. EFI_BUFFER_TOO_SMALL, error 5, gives 0x85 << 8 = 0x8500 and
  // sets the status at offset 24 to 1. The other bytes go back as they were read.
  Put32(block, EFI_ERROR(status) ? static_cast<uint32_t>(VariableErrorCode(status)) << 8 : 0);
  Put32(block + 24, EFI_ERROR(status) ? 1 : 0);
  machine_.WritePhys(request, block, sizeof block);
}

}  // namespace sim::oem
