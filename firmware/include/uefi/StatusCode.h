// Status-code reporting: the runtime protocol (boot services) and the SMM one.
#pragma once

#include "uefi/UefiBaseType.h"

// 6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1
inline constexpr EFI_GUID gEfiSmmStatusCodeProtocolGuid = {0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}};
// D2B2B828-0826-48A7-B3DF-983C006024F0
inline constexpr EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

// Packs two fields: the class in the low byte and the severity in the top bits. A major error is
// 0x80000002.
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Apply this before comparing the class: 0x80000002 & 0xFF is 2, EFI_ERROR_CODE. The classes are
// numbers, not flags, since 3 shares bits with both 1 and 2.
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_DEBUG_CODE 0x00000003u
#define EFI_ERROR_MINOR 0x40000000u
#define EFI_ERROR_MAJOR 0x80000000u
// Contains the EFI_ERROR_MAJOR bit, so a test of that bit alone also matches unrecovered errors.
#define EFI_ERROR_UNRECOVERED 0x90000000u

// Size counts the payload after this header and leaves the header out. The payload starts
// HeaderSize bytes in: with a 20-byte header and Size 8, the whole record is 28 bytes.
typedef struct {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;

typedef EFI_STATUS(EFIAPI* EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, CONST EFI_GUID* CallerId,
                                                   EFI_STATUS_CODE_DATA* Data);
typedef struct {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

typedef struct _EFI_SMM_STATUS_CODE_PROTOCOL EFI_SMM_STATUS_CODE_PROTOCOL;
// Takes This first, so it cannot be swapped with an EFI_REPORT_STATUS_CODE pointer.
typedef EFI_STATUS(EFIAPI* EFI_SMM_REPORT_STATUS_CODE)(CONST EFI_SMM_STATUS_CODE_PROTOCOL* This,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, CONST EFI_GUID* CallerId,
                                                       EFI_STATUS_CODE_DATA* Data);
struct _EFI_SMM_STATUS_CODE_PROTOCOL {
  EFI_SMM_REPORT_STATUS_CODE ReportStatusCode;
};
