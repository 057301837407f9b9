// The board's software SMIs on the SMM core: the "RAMB" mailbox handler (over
// Brevane's variable services once Brevane runs) is
// registered for value 0x90 through EFI_SMM_SW_DISPATCH2_PROTOCOL, checks its
// request block with the buffer-validation service it finds through the
// SMST, and SMIs no handler takes are recorded as unserved.
#include "sim/board/Board.h"
#include "sim/board/SecureFlashHobs.h"

#include <cstring>

#include "firmware/variable_store/store/VarStore.h"
#include "sim/machine/FlashLayout.h"
#include "uefi/BufferValidation.h"
#include "uefi/SmmSwDispatch2.h"

namespace sim {

namespace {

oem::RambMailbox* g_ramb = nullptr;  // the board's mailbox (one Board at a time)

EFI_STATUS EFIAPI RambSwSmiHandler(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  if (g_ramb != nullptr) g_ramb->HandleSmi();
  return EFI_SUCCESS;
}

// The store hand-off record of the pre-memory phase: the NVRAM and
// NVRAM_BACKUP regions of the flash layout, by their window addresses.
//   HOB offset 24 MainAreaAddress, 32 BackupAreaAddress, 40 AreaSize, 48 StoreFlags
void AddVariableStoreHob(smm::SmmCore& core, uint32_t flags) {
  const flash::Region* main = flash::FindRegion("NVRAM");
  const flash::Region* backup = flash::FindRegion("NVRAM_BACKUP");
  uint8_t data[32] = {};
  const uint64_t main_address = flash::LowWindowAddress(main->offset);
  const uint64_t backup_address = flash::LowWindowAddress(backup->offset);
  const uint32_t size = main->size;
  std::memcpy(data + 0, &main_address, 8);
  std::memcpy(data + 8, &backup_address, 8);
  std::memcpy(data + 16, &size, 4);
  std::memcpy(data + 24, &flags, 4);
  const EFI_GUID guid = NVRAM_HOB_GUID;
  core.Hobs().AddGuidHob(guid, data, sizeof data);
}

// The boot-time driver keeps its copy in the area layout of the flash store.
oem::BootVariableDriverOptions VariableDriverOptions() {
  oem::BootVariableDriverOptions options;
  options.nv_size = flash::FindRegion("NVRAM")->size;
  options.nv_records_offset = AREA_HEADER_LENGTH + AREA_FILE_HEADER_SIZE;
  return options;
}

}  // namespace

void Board::InstallSmiSink() {
  smm_ = std::make_unique<smm::SmmCore>(*machine_);
  g_ramb = ramb_.get();
  void* interface = nullptr;
  smm_->SmmProtocols().Locate(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, &interface);
  auto* dispatch = static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL*>(interface);
  EFI_SMM_SW_REGISTER_CONTEXT context = {oem::RambMailbox::kSmiCommand};
  EFI_HANDLE handle = nullptr;
  dispatch->Register(dispatch, RambSwSmiHandler, &context, &handle);
  // Without the service every request is refused.
  smm::SmmCore* core = smm_.get();
  ramb_->SetBufferCheck([core](uint64_t pa, uint64_t length) {
    SMM_BUFFER_VALIDATION_PROTOCOL* service = nullptr;
    EFI_SMM_SYSTEM_TABLE2* smst = core->Smst();
    if (EFI_ERROR(smst->SmmLocateProtocol(&gSmmBufferValidationProtocolGuid, nullptr,
                                          reinterpret_cast<VOID**>(&service))))
      return false;
    return service->IsOutsideSmram(pa, length) == EFI_SUCCESS;
  });
  usb_ = std::make_unique<usb::UsbBus>(*machine_, smm_.get());
  usb_driver_ = std::make_unique<usb::BootUsbDriver>(*smm_, *usb_);
  smm_->SetFallbackSmiHandler([this](uint8_t command) { unserved_smis_.push_back(command); });
  // The boot-time variable driver runs before Brevane; the default store is
  // the board's seeded variables. The mailbox handler reads and writes
  // through Brevane once it runs.
  boot_variables_ = std::make_unique<oem::BootVariableDriver>(*smm_, VariableDriverOptions());
  AddVariableStoreHob(*smm_, variable_store_flags_);
  default_store_ = std::make_unique<oem::DefaultStoreVolume>(*smm_, oem::BuildDefaultStore(variables_));
  firmware_variables_.Attach(smm_.get());
  flash_smis_ = std::make_unique<oem::FlashSmiHandlers>(*machine_, *smm_);
  // What the boot phase leaves for the secure flash service: the flash's firmware volumes (one
  // of them holds the header file with the running layout), the same layout as a HOB, and the
  // platform key when the board has one.
  firmware_volumes_ = std::make_unique<FirmwareVolumes>(*smm_, machine_->Flash());
  AddRunningLayoutHob(*smm_, machine_->Flash());
  if (!platform_key_.empty()) AddPlatformKeyHob(*smm_, platform_key_);
}

}  // namespace sim
