// Checks of an RSA-decrypted signature block.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// PKCS#1 v1.5: 00 01 FF.. (at least 8) 00 DigestInfo; the digest is compared, the algorithm
// identifier is read but not compared. EFI_SUCCESS or EFI_SECURITY_VIOLATION.
EFI_STATUS Pkcs1v15CheckBlock(CONST UINT8* Block, UINTN BlockSize, CONST UINT8* Digest, UINTN DigestSize);

// EMSA-PSS verification with MGF1 over the hash chosen by DigestSize (20/32/48/64), the salt
// length as a parameter (VerifyPkcs1 passes 8), ModulusBits for the top-bits rule.
EFI_STATUS PssCheckBlock(CONST UINT8* Block, UINTN BlockSize, UINTN ModulusBits, CONST UINT8* Digest, UINTN DigestSize,
                         UINTN SaltSize);
