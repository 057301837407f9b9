// SignatureVerifier: module profile, start-up, and the glue the crypto library needs from the
// runtime (the working arena's memory, boot-time pool, CPU feature switches).
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/core/CpuPaths.h"
#include "firmware/crypto/module/Service.h"

const MODULE_PROFILE gModuleProfile = {"SignatureVerifier", {ModuleStepCreateWorkingArena}};

CONST EFI_GUID gSignatureServiceProtocolGuid = SIGNATURE_SERVICE_PROTOCOL_GUID;

namespace {

SignatureService gService = {ServiceVerifyPkcs1, ServiceVerifyPkcs7, ServiceHash,
                             ServiceGetKey,      ServiceVerifyKey,   ServiceHashBlocks};

EFI_SMM_SYSTEM_TABLE2* gSmst = nullptr;
EFI_RUNTIME_SERVICES* gSmmRuntimeServices = nullptr;

// CPUID leaf 7, sub-leaf 0, EBX.
constexpr UINT32 kCpuidAvx512F = 1u << 16;
constexpr UINT32 kCpuidAvx512Bw = 1u << 30;
constexpr UINT32 kCpuidBmi2 = 1u << 8;
constexpr UINT32 kCpuidAdx = 1u << 19;
constexpr UINT32 kCpuidSha = 1u << 29;

VOID SelectCpuPaths() {
  UINT32 MaxLeaf = 0;
  UINT32 Features = 0;
  AsmCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 7) AsmCpuidEx(7, 0, nullptr, &Features, nullptr, nullptr);
  HashUseShaExtensions((Features & kCpuidSha) != 0 ? TRUE : FALSE);
  HashUseAvx512((Features & (kCpuidAvx512F | kCpuidAvx512Bw)) == (kCpuidAvx512F | kCpuidAvx512Bw) ? TRUE : FALSE);
  RsaUseMulxAdx((Features & (kCpuidBmi2 | kCpuidAdx)) == (kCpuidBmi2 | kCpuidAdx) ? TRUE : FALSE);
}

// When the SMM base protocol reports SMM: the SMST, and the SMM runtime-services table when the
// SMM configuration table names one.
VOID BindSmm() {
  EFI_SMM_BASE2_PROTOCOL* Base = gModule.SmmBase2;
  BOOLEAN InSmram = FALSE;
  if (Base == nullptr || EFI_ERROR(Base->InSmm(Base, &InSmram)) || !InSmram) return;
  EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
  if (EFI_ERROR(Base->GetSmstLocation(Base, &Smst)) || Smst == nullptr) return;
  gSmst = Smst;
  gModule.Smst = Smst;
  VOID* Table = SmmConfigurationTableLookup(&gSmmRuntimeServicesTableGuid);
  if (Table != nullptr) gSmmRuntimeServices = static_cast<EFI_RUNTIME_SERVICES*>(Table);
}

}  // namespace

// The runtime's arena step hands over the 64 KiB of SMM pool; the layout is the crypto arena's.
VOID WorkingArenaInit(VOID* Base, UINTN Size) { CryptoArenaInit(Base, Size); }

extern "C" VOID* CryptoAllocateBootPool(UINTN Size) {
  VOID* Buffer = nullptr;
  if (gModule.BootServices == nullptr || EFI_ERROR(gModule.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer)))
    return nullptr;
  return Buffer;
}

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  BindSmm();
  if (gSmst == nullptr) return EFI_UNSUPPORTED;
  SelectCpuPaths();
  LoadPlatformKey();
  EFI_HANDLE Handle = nullptr;
  return gSmst->SmmInstallProtocolInterface(&Handle, &gSignatureServiceProtocolGuid, EFI_NATIVE_INTERFACE, &gService);
}
