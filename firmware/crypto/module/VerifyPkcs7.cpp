// VerifyPkcs7: the PKCS#7 and certificate operations, each in a cleared and emptied arena.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Pkcs7.h"
#include "firmware/crypto/module/Service.h"

EFI_STATUS EFIAPI ServiceVerifyPkcs7(SignatureService* This, CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted,
                                     UINTN TrustedSize, UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags) {
  CryptoArenaReset();
  EFI_STATUS Status = Pkcs7Verify(P7, P7Size, Trusted, TrustedSize, Data, DataSize, Operation);
  CryptoArenaReset();
  return Status;
}
