// libFuzzer target: capsule header and layout parsing (Authenticate on the image buffer, the
// embedded-header search in memory and through the flash protocol). The signature service is
// replaced by one that reads every byte range it is handed and decides by a byte of the input,
// so every path past the signature checks is reached; reads outside the image buffer, the
// scanned range or the flash trip AddressSanitizer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/secure_flash/Ostrel.h"

MODULE_CONTEXT gModule;
OSTREL_STATE gOstrel;

VOID* PhysicalToPointer(EFI_PHYSICAL_ADDRESS Address) { return (VOID*)(UINTN)Address; }
EFI_PHYSICAL_ADDRESS PointerToPhysical(CONST VOID* Pointer) { return (EFI_PHYSICAL_ADDRESS)(UINTN)Pointer; }
VOID* AllocatePool(UINTN Size) { return std::malloc(Size); }
VOID FreePool(VOID* Buffer) { std::free(Buffer); }

namespace {

uint8_t g_verdict = 0;         // bit 0: keys accepted, bit 1: signatures accepted
volatile uint8_t g_sink = 0;
std::vector<uint8_t> g_flash;  // what the flash protocol reads

void Touch(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i += 4096) g_sink = g_sink ^ b[i];
  if (n != 0) g_sink = g_sink ^ b[n - 1];
}

EFI_STATUS EFIAPI VerifyPkcs1(SignatureService*, KeyHandle* Key, KeyHandle* Digest, CONST UINT8* Signature,
                              UINTN SignatureSize, UINT32) {
  Touch(Key->Bytes, Key->Length);
  Touch(Digest->Bytes, Digest->Length);
  Touch(Signature, SignatureSize);
  return (g_verdict & 2) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
EFI_STATUS EFIAPI VerifyPkcs7(SignatureService*, CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted,
                              UINTN TrustedSize, UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32) {
  Touch(P7, P7Size);
  if (Trusted != NULL) Touch(Trusted, TrustedSize);
  if (Operation == 6) {
    **Data = (UINT8)(1 + g_verdict % 3);
    *DataSize = 1;
    return EFI_SUCCESS;
  }
  Touch(*Data, *DataSize);
  return (g_verdict & 2) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
EFI_STATUS EFIAPI Hash(SignatureService*, CONST EFI_GUID*, UINTN Count, CONST VOID* CONST* Addresses,
                       CONST UINTN* Lengths, UINT8* Digest) {
  for (UINTN i = 0; i < Count; i++) Touch(Addresses[i], Lengths[i]);
  std::memset(Digest, 0x5A, 32);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetKey(SignatureService*, KeyHandle*, CONST EFI_GUID*, UINTN, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI VerifyKey(SignatureService*, CONST EFI_GUID*, KeyHandle* Key) {
  Touch(Key->Bytes, Key->Length);
  return (g_verdict & 1) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
SignatureService g_service = {VerifyPkcs1, VerifyPkcs7, Hash, GetKey, VerifyKey};

EFI_STATUS EFIAPI Anywhere(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_SUCCESS; }
SMM_BUFFER_VALIDATION_PROTOCOL g_validation = {Anywhere, Anywhere, Anywhere};

EFI_STATUS EFIAPI FlashRead(UINTN Address, UINTN Length, VOID* Buffer) {
  if (Address > g_flash.size() || Length > g_flash.size() - Address) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, g_flash.data() + Address, Length);
  return EFI_SUCCESS;
}
PLATFORM_FLASH_PROTOCOL g_flash_protocol = {FlashRead, NULL, NULL, NULL, NULL, NULL, 4096, SECURE_FLASH_FLASH_SIZE};

uint8_t g_key[256];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static uint8_t* Buffer = static_cast<uint8_t*>(std::calloc(1, SECURE_FLASH_IMAGE_BUFFER_SIZE));
  static size_t Dirty = 0;
  if (Size < 2) return 0;
  gModule.BufferValidation = &g_validation;
  gOstrel.Signature = &g_service;
  gOstrel.Flash = &g_flash_protocol;
  const uint8_t Mode = Data[0];
  g_verdict = Data[1];
  Data += 2;
  Size -= 2;
  // Platform key kinds: an RSA modulus, a SHA-256 digest, a certificate.
  static const EFI_GUID kKinds[] = {EFI_CERT_RSA2048_GUID, EFI_CERT_SHA256_GUID, EFI_CERT_X509_GUID};
  gOstrel.PlatformKey.Algorithm = kKinds[(Mode >> 2) % 3];
  gOstrel.PlatformKey.Length = (Mode & 0x20) ? 32 : 256;
  gOstrel.PlatformKey.Bytes = g_key;

  switch (Mode & 3) {
    case 0:
    case 1: {  // a capsule in the image buffer
      size_t n = Size < SECURE_FLASH_IMAGE_BUFFER_SIZE ? Size : SECURE_FLASH_IMAGE_BUFFER_SIZE;
      if (Dirty > n) std::memset(Buffer + n, 0, Dirty - n);
      std::memcpy(Buffer, Data, n);
      Dirty = n;
      UINT8* Image = Buffer;
      UINT8* Header = NULL;
      Authenticate(&Image, &Header);
      break;
    }
    case 2: {  // the memory form of the header search, over exactly the input
      std::vector<uint8_t> Copy(Data, Data + Size);
      CONST SIGNED_CAPSULE_HEADER* Found = NULL;
      if (FindEmbeddedHeader(PointerToPhysical(Copy.data()), Copy.size(), &Found) && Found != NULL) {
        Touch(Found, Found->HeaderSize);
      }
      break;
    }
    case 3: {  // the flash form: the input is the end of the flash
      if (g_flash.size() != SECURE_FLASH_FLASH_SIZE) g_flash.assign(SECURE_FLASH_FLASH_SIZE, 0xFF);
      std::memset(g_flash.data() + SECURE_FLASH_FLASH_SIZE - 0x10000, 0xFF, 0x10000);
      std::memcpy(g_flash.data() + SECURE_FLASH_FLASH_SIZE - 0x10000, Data, Size < 0x10000 ? Size : 0x10000);
      FindEmbeddedHeader(SECURE_FLASH_FLASH_SIZE - 0x10000, 0x20000, NULL);
      break;
    }
  }
  return 0;
}
