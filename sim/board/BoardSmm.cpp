// The board's software SMIs on the SMM core: the "RAMB" mailbox handler (over
// Brevane's variable services once Brevane runs) is
// registered for value 0x90 through EFI_SMM_SW_DISPATCH2_PROTOCOL, checks its
// request block with the buffer-validation service it finds through the
// SMST, and SMIs no handler takes are recorded as unserved.
#include "sim/board/Board.h"
#include "uefi/BufferValidation.h"
#include "uefi/SmmSwDispatch2.h"

namespace sim {

namespace {

oem::RambMailbox* g_ramb = nullptr;  // the board's mailbox (one Board at a time)

EFI_STATUS EFIAPI RambSwSmiHandler(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  if (g_ramb != nullptr) g_ramb->HandleSmi();
  return EFI_SUCCESS;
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
  boot_variables_ = std::make_unique<oem::BootVariableDriver>(*smm_);
  default_store_ = std::make_unique<oem::DefaultStoreVolume>(*smm_, oem::BuildDefaultStore(variables_));
  firmware_variables_.Attach(smm_.get());
}

}  // namespace sim
