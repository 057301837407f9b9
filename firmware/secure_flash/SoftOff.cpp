// Soft-off with a pending capsule: the power-off becomes a suspend to RAM with a real-time
// clock alarm three seconds later, so the reserved memory holding the capsule survives into
// the next boot; when the alarm cannot be armed the platform resets warm instead.
#include "firmware/secure_flash/Ostrel.h"
#include "firmware/secure_flash/UpdateRecords.h"
#include "uefi/SmmSxDispatch2.h"

// Hooks the entry into S5 and decides whether a capsule is waiting. SoftOffHandler tests the
// policy, the pending-update record, the capsule variable and the mailbox in turn, and lets the
// power-off go on at the first one that does not match. When all match, ArmWakeUp quiets USB,
// writes back the caches, programs the clock alarm and only then switches the sleep type. The
// handler depends on the records that UpdateRecords.cpp writes and on the mailbox and image buffer
// in gOstrel.
static CONST EFI_GUID kUsbRuntimeGuid = {0x3EF7500E, 0xCF55, 0x474F, {0x8E, 0x7E, 0x00, 0x9E, 0x0E, 0xAC, 0xEC, 0xD2}};
static CONST EFI_GUID kSleepHookGuid = {0x4FC43BBE, 0x1433, 0x4951, {0xAC, 0x2D, 0x0D, 0x01, 0xFE, 0xC0, 0x0E, 0xB1}};
static CONST EFI_GUID kCapsuleGuid = CAPSULE_GUID;

// The USB runtime's interface: hand-off routine, request table, storage table.
typedef VOID(EFIAPI* USB_RUNTIME_REQUEST)(VOID* Parameters);
typedef struct {
  VOID* HandOff;
  UINT8* RequestTable;
  VOID* StorageTable;
} USB_RUNTIME_INTERFACE;
#define USB_RUNTIME_HAND_OFF_SLOT 0x90
typedef EFI_STATUS(EFIAPI* SLEEP_HOOK)(UINTN Value);

#define RTC_INDEX_PORT 0x70
#define RTC_DATA_PORT 0x71
#define RTC_SECONDS 0x00
#define RTC_SECONDS_ALARM 0x01
#define RTC_MINUTES 0x02
#define RTC_MINUTES_ALARM 0x03
#define RTC_HOURS 0x04
#define RTC_HOURS_ALARM 0x05
#define RTC_REGISTER_A 0x0A
#define RTC_REGISTER_B 0x0B
#define RTC_REGISTER_C 0x0C
#define RTC_REGISTER_D 0x0D
#define RTC_CENTURY 0x32
#define PM1_ENABLE_PORT 0x802
#define PM1_CONTROL_PORT 0x804
#define PM1_RTC_EVENT_ENABLE 0x0400
#define PM1_SLEEP_TYPE_MASK (7u << 10)
#define PM1_SLEEP_TYPE_S3 (3u << 10)

// Registers 0-9 and the century byte hold BCD; everything else is used as it is.
static BOOLEAN IsBcdRegister(UINT8 Register) { return Register <= 9 || Register == RTC_CENTURY; }

static UINT8 RtcRead(UINT8 Register) {
  // Bit 7 of the index port is carried over because on PC hardware it masks NMI; the register
  // number uses the lower bits.
  IoWrite8(RTC_INDEX_PORT, (UINT8)((IoRead8(RTC_INDEX_PORT) & 0x80) | Register));
  UINT8 Value = IoRead8(RTC_DATA_PORT);
  if (!IsBcdRegister(Register)) {
    return Value;
  }
  // Each BCD digit must be 0 to 9: 0x59 gives 5 * 10 + 9 = 59, while 0x5A is not BCD and reads as
  // 0.
  if (Value >= 0xA0 || (Value & 0x0F) > 9) {
    return 0;
  }
  return (UINT8)((Value >> 4) * 10 + (Value & 0x0F));
}

static VOID RtcWrite(UINT8 Register, UINT8 Value) {
  if (IsBcdRegister(Register)) {
    // The reverse of RtcRead: 59 becomes 5 << 4 | 9 = 0x59. Values must be below 100 to fit two
    // digits.
    Value = (UINT8)(((Value / 10) << 4) | (Value % 10));
  }
  IoWrite8(RTC_INDEX_PORT, (UINT8)((IoRead8(RTC_INDEX_PORT) & 0x80) | Register));
  IoWrite8(RTC_DATA_PORT, Value);
}

EFI_STATUS ArmWakeUp(VOID) {
  static CONST CHAR16 kName[] = u"CapsuleUpdateData";
  UINTN Size = 0;
  // A size query with no buffer: EFI_BUFFER_TOO_SMALL proves that the variable exists. This is the
  // routine's one failure, and it comes before any hardware is touched, so the caller can still
  // choose a reset.
  if (OstrelGetVariable(kName, CapsuleVariableGuid(), &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_READY;
  }
  USB_RUNTIME_INTERFACE* Usb = NULL;
  // The USB request is optional; a missing interface, table or routine is passed over and the
  // suspend goes ahead.
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&kUsbRuntimeGuid, NULL, (VOID**)&Usb)) && Usb != NULL &&
      Usb->RequestTable != NULL) {
    UINT8 Parameters[32];
    ZeroMem(Parameters, sizeof(Parameters));
    Parameters[1] = 0;
    USB_RUNTIME_REQUEST Request;
    CopyMem(&Request, Usb->RequestTable + USB_RUNTIME_HAND_OFF_SLOT, sizeof(Request));
    if (Request != NULL) {
      Request(Parameters);
    }
  }
  // Suspend to RAM keeps memory but not the CPU caches, so modified lines have to reach memory
  // first.
  WriteBackInvalidateCaches();

  // Reading register C clears the clock's latched interrupt flags, so an old alarm is not left
  // pending; the value itself is not needed.
  RtcRead(RTC_REGISTER_C);
  // Bit 7 of register A is set while the clock updates itself, when the time registers may be
  // inconsistent.
  while ((RtcRead(RTC_REGISTER_A) & 0x80) != 0) {
    CpuPause();
  }
  UINT8 Hours = RtcRead(RTC_HOURS);
  UINT8 Minutes = RtcRead(RTC_MINUTES);
  // The carry runs upwards by hand. In 24-hour mode 23:59:58 gives 61 seconds, which becomes 1,
  // then 60 minutes become 0 and 24 hours become 0, so the alarm is set for 00:00:01.
  UINT8 Seconds = (UINT8)(RtcRead(RTC_SECONDS) + 3);
  if (Seconds > 59) {
    Seconds = (UINT8)(Seconds - 60);
    Minutes++;
  }
  if (Minutes > 59) {
    Minutes = 0;
    Hours++;
  }
  BOOLEAN Mode24 = (RtcRead(RTC_REGISTER_B) & 0x02) != 0;
  if (Hours > (Mode24 ? 23 : 11)) {
    Hours = 0;
  }
  RtcWrite(RTC_HOURS_ALARM, Hours);
  RtcWrite(RTC_MINUTES_ALARM, Minutes);
  RtcWrite(RTC_SECONDS_ALARM, Seconds);
  RtcWrite(RTC_REGISTER_D, (UINT8)(RtcRead(RTC_REGISTER_D) & 0x80));
  // Bit 5 enables the alarm interrupt and is set after the alarm time is complete. The PM1 enable
  // bit that follows lets the clock event wake the platform.
  RtcWrite(RTC_REGISTER_B, (UINT8)(RtcRead(RTC_REGISTER_B) | 0x20));

  IoWrite16(PM1_ENABLE_PORT, (UINT16)(IoRead16(PM1_ENABLE_PORT) | PM1_RTC_EVENT_ENABLE));
  MmioWrite8(0xFED803BE, (UINT8)(MmioRead8(0xFED803BE) | 0x20));
  MmioWrite8(0xFED8030B, (UINT8)(MmioRead8(0xFED8030B) & ~0x03));
  MmioWrite8(0xFED8030B, (UINT8)(MmioRead8(0xFED8030B) | 0x01));
  MmioWrite8(0xFED802B0, (UINT8)(MmioRead8(0xFED802B0) & ~0x0C));
  // Replaces just the sleep type, bits 10 to 12. The sleep enable bit, 13, is not set here, so
  // this write selects the state without entering it.
  IoWrite32(PM1_CONTROL_PORT, (IoRead32(PM1_CONTROL_PORT) & ~PM1_SLEEP_TYPE_MASK) | PM1_SLEEP_TYPE_S3);

  VOID* Hook = NULL;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&kSleepHookGuid, NULL, &Hook)) && Hook != NULL) {
    SLEEP_HOOK First;
    CopyMem(&First, Hook, sizeof(First));
    if (First != NULL) {
      First(2);
    }
  }
  IoWrite8(0x80, 0x75);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SoftOffHandler(EFI_HANDLE DispatchHandle, CONST VOID* Context, VOID* CommBuffer,
                                        UINTN* CommBufferSize) {
  if (((gOstrel.Policy[0] | gOstrel.Policy[1]) & SECURE_FLASH_PERMIT_CAPSULE) == 0) {
    return EFI_SUCCESS;
  }
  FLASH_UPDATE_BLOCK Pending;
  UINTN Size = sizeof(Pending);
  if (EFI_ERROR(OstrelGetVariable(FlashUpdName(), FlashUpdGuid(), &Size, &Pending)) || Size != sizeof(Pending) ||
      Pending.Operation != SECURE_FLASH_OP_CAPSULE) {
    return EFI_SUCCESS;
  }
  CHAR16 Name[30];
  UINT64 Value = 0;
  Size = sizeof(Value);
  UINT64 Mailbox = PointerToPhysical(gOstrel.Mailbox);
  // A TRUE result can also mean a free name, so the variable is read again and must hold the
  // mailbox address.
  if (!ChooseCapsuleVariableName(Name) ||
      EFI_ERROR(OstrelGetVariable(Name, CapsuleVariableGuid(), &Size, &Value)) || Value != Mailbox) {
    return EFI_SUCCESS;
  }
  CONST CAPSULE_BLOCK_DESCRIPTOR* First = (CONST CAPSULE_BLOCK_DESCRIPTOR*)gOstrel.Mailbox;
  // The mailbox names the capsule in the image buffer; anything else is not ours to read.
  UINT64 Buffer = PointerToPhysical(gOstrel.ImageBuffer);
  if (First->Address < Buffer || First->Address > Buffer + SECURE_FLASH_IMAGE_BUFFER_SIZE - sizeof(EFI_GUID)) {
    return EFI_SUCCESS;
  }
  if (!GuidEqual(PhysicalToPointer(First->Address), &kCapsuleGuid)) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(ArmWakeUp())) {
    return EFI_SUCCESS;
  }
  ResetWarm();
  // Returning would let the power-off continue, so the CPU waits here for the reset.
  for (;;) {
    CpuPause();
  }
}

EFI_STATUS RegisterSoftOffHandler(VOID) {
  EFI_SMM_SX_DISPATCH2_PROTOCOL* Sx = NULL;
  EFI_STATUS Status = gModule.Smst->SmmLocateProtocol(&gEfiSmmSxDispatch2ProtocolGuid, NULL, (VOID**)&Sx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The callback has to run on entry to S5, while the sleep type can still be changed.
  EFI_SMM_SX_REGISTER_CONTEXT Context = {SxS5, SxEntry};
  EFI_HANDLE Handle = NULL;
  return Sx->Register(Sx, SoftOffHandler, &Context, &Handle);
}
