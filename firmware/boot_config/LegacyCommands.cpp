// Boot order writes and the legacy boot lists: 0x80000002 (new "BootOrder",
// then RebuildLegacyOrder), 0x80000006..0x80000009 (device names, groups,
// group order) and 0x8000000A (boot device group priority).
//
// The two lists live in memory owned by the boot-time legacy support; their
// addresses come from 8-byte variables, read once. Both are outside input:
// every entry is checked with the buffer-validation service before it is
// read, and every walk is bounded.
//   group mapping list: (UINT16 key, UINT16 offset in "LegacyDevOrder")...,
//                       ended by key 0xFFFF
//   device list:        514-byte entries (UINT16 key, UCS-2 name[256])...,
//                       ended by key 0xFFFF
//   "LegacyDevOrder":   groups of (UINT32 type, UINT16 length = 2 + 2 x n
//                       indices, UINT16 index[n])
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/Variables.h"
#include "uefi/BufferValidation.h"

namespace {

// A56074DB-65FE-45F7-BD21-2D2BDD8E9652 ("LegacyDevOrder", "OldLegacyDevOrder")
constexpr EFI_GUID kLegacyOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
// F2AF59E7-86C4-4F6E-8FBF-4D9AE6CB7FCF ("LegacyGroupMappingBuffer")
constexpr EFI_GUID kGroupMapGuid = {0xF2AF59E7, 0x86C4, 0x4F6E, {0x8F, 0xBF, 0x4D, 0x9A, 0xE6, 0xCB, 0x7F, 0xCF}};
// 5FC52485-15DD-434A-8C89-C2658A41DEC1 ("LegacyDevicesBuffer")
constexpr EFI_GUID kDeviceListGuid = {0x5FC52485, 0x15DD, 0x434A, {0x8C, 0x89, 0xC2, 0x65, 0x8A, 0x41, 0xDE, 0xC1}};
// B540A530-6978-4DA7-91CB-7207D764D262 ("LastBootFailed")
constexpr EFI_GUID kLastBootFailedGuid = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
// ECC7CD10-A59D-4812-9A57-6E3649857FD3 ("OemAssignedBootOrder")
constexpr EFI_GUID kAssignedOrderGuid = {0xECC7CD10, 0xA59D, 0x4812, {0x9A, 0x57, 0x6E, 0x36, 0x49, 0x85, 0x7F, 0xD3}};

// Sizes the BootOrder buffers as well as the Pairs and NewOffsets arrays in RebuildLegacyOrder, so
// these limits have to grow together.
constexpr UINTN kMaxBootEntries = 10;
constexpr UINTN kLegacyOrderMax = 512;
constexpr UINTN kLegacyOrderReorderMax = 256;
constexpr UINT16 kListEnd = 0xFFFF;
// Stops a walk over a list whose 0xFFFF end key is absent; a key beyond the first 256 entries
// counts as not found.
constexpr UINTN kMaxListEntries = 256;  // bound on every list walk
constexpr UINTN kDeviceEntrySize = 514;
constexpr UINTN kDeviceNameMax = 74;
constexpr UINT32 kBootFailedMarker = 0x55AA55AA;
constexpr UINTN kGroupHeader = 6;  // type (4) + length (2)

// The boot device groups: code, group id (positions live in gBootConfig).
struct Group {
  const CHAR8* Code;
  UINT8 Id;
};
const Group kGroups[8] = {{"uH", 0}, {"uO", 1}, {"uL", 2}, {"uR", 3}, {"H", 4}, {"O", 5}, {"L", 6}, {"R", 7}};

// Fails closed: when the validation protocol cannot be located the range counts as unreadable, so
// the list walks stop instead of touching unchecked memory.
BOOLEAN Readable(EFI_PHYSICAL_ADDRESS Address, UINT64 Length) {
  SMM_BUFFER_VALIDATION_PROTOCOL* Validation = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gSmmBufferValidationProtocolGuid, nullptr,
                                                reinterpret_cast<VOID**>(&Validation))))
    return FALSE;
  return Validation->IsOutsideSmram(Address, Length) == EFI_SUCCESS;
}

// The first call stores its outcome, and later calls return it while the flag stays set. A failed
// read is stored too, as 0, so a variable that appears afterwards is not picked up. Callers treat
// 0 as "no list".
EFI_PHYSICAL_ADDRESS ListAddress(CONST CHAR16* Name, CONST EFI_GUID* Guid, BOOLEAN* Read, EFI_PHYSICAL_ADDRESS* Cached) {
  if (!*Read) {
    UINT64 Address = 0;
    UINTN Size = sizeof Address;
    // A variable of any size other than 8 bytes is rejected, because a shorter one would yield a
    // partial address.
    if (EFI_ERROR(ReadVariable(Name, Guid, nullptr, &Size, &Address)) || Size != sizeof Address) Address = 0;
    *Cached = Address;
    *Read = TRUE;
  }
  return *Cached;
}

EFI_PHYSICAL_ADDRESS GroupMap(VOID) {
  return ListAddress(u"LegacyGroupMappingBuffer", &kGroupMapGuid, &gBootConfig.GroupMapRead, &gBootConfig.GroupMap);
}
EFI_PHYSICAL_ADDRESS DeviceList(VOID) {
  return ListAddress(u"LegacyDevicesBuffer", &kDeviceListGuid, &gBootConfig.DeviceListRead, &gBootConfig.DeviceList);
}

// The pair of a group key in the mapping list: its address, or 0.
EFI_PHYSICAL_ADDRESS FindGroupPair(UINT16 Key) {
  const EFI_PHYSICAL_ADDRESS Map = GroupMap();
  if (Map == 0) return 0;
  for (UINTN i = 0; i < kMaxListEntries; ++i) {
    const EFI_PHYSICAL_ADDRESS Pair = Map + 4 * i;
    // Pairs are checked one at a time because the length of the list is unknown until its end key
    // is met.
    if (!Readable(Pair, 4)) return 0;
    const UINT16* P = static_cast<const UINT16*>(PhysicalToPointer(Pair));
    // The end key is tested before the wanted key, so a request for key 0xFFFF finds nothing
    // rather than returning the terminator as a pair.
    if (P[0] == kListEnd) return 0;
    if (P[0] == Key) return Pair;
  }
  return 0;
}

// A group of "LegacyDevOrder" at Offset: its number of indices, or FALSE
// when it does not fit the data.
BOOLEAN GroupAt(CONST UINT8* Order, UINTN Size, UINTN Offset, UINTN* Indices) {
  // The header has to fit first, since the length is read from its bytes 4 and 5. Offset may come
  // straight from the mapping list, so callers rely on this check before indexing Order.
  if (Offset + kGroupHeader > Size) return FALSE;
  const UINT16 Length = static_cast<UINT16>(Order[Offset + 4] | (Order[Offset + 5] << 8));
  // Length counts its own two bytes but not the type. A length of 8 means (8 - 2) / 2 = 3 indices,
  // and the group takes 4 + 8 = 12 bytes, the same as kGroupHeader + 2 x 3.
  if (Length < 2 || (Length & 1) != 0 || Offset + 4 + Length > Size) return FALSE;
  *Indices = (Length - 2) / 2;
  return TRUE;
}

UINT16 Index16(CONST UINT8* At) { return static_cast<UINT16>(At[0] | (At[1] << 8)); }

// Shared last step of the commands that change boot order or group priority; the caller combines
// its status with that of its own write.
EFI_STATUS MarkBootChanged(VOID) {
  UINT32 Marker = kBootFailedMarker;
  return WriteVariableKeepingAttributes(u"LastBootFailed", &kLastBootFailedGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, sizeof Marker, &Marker);
}

// The groups of "LegacyDevOrder" in the order of their keys in "BootOrder";
// the mapping list's offsets follow them.
VOID RebuildLegacyOrder(VOID) {
  UINT16 Boot[kMaxBootEntries];
  UINTN BootSize = sizeof Boot;
  if (EFI_ERROR(ReadVariable(u"BootOrder", &gBootConfigGlobalVariableGuid, nullptr, &BootSize, Boot))) return;
  // The new order is assembled in a second buffer, so a malformed group found halfway leaves both
  // the variable and the mapping list as they were.
  UINT8 Order[kLegacyOrderMax], Rebuilt[kLegacyOrderMax];
  UINTN Size = sizeof Order;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadVariable(u"LegacyDevOrder", &kLegacyOrderGuid, &Attributes, &Size, Order))) return;
  EFI_PHYSICAL_ADDRESS Pairs[kMaxBootEntries];
  UINT16 NewOffsets[kMaxBootEntries];
  UINTN Groups = 0, Length = 0;
  for (UINTN i = 0; i < BootSize / 2; ++i) {
    const EFI_PHYSICAL_ADDRESS Pair = FindGroupPair(Boot[i]);
    // A BootOrder key with no pair in the mapping list has no legacy group to move, so it is
    // passed over.
    if (Pair == 0) continue;
    const UINT16 Offset = static_cast<const UINT16*>(PhysicalToPointer(Pair))[1];
    UINTN Indices = 0;
    if (!GroupAt(Order, Size, Offset, &Indices)) return;
    const UINTN GroupSize = kGroupHeader + 2 * Indices;
    // A key repeated in BootOrder copies its group again, so the total can exceed the source size
    // and has to be bounded here.
    if (Length + GroupSize > sizeof Rebuilt) return;
    CopyMem(Rebuilt + Length, Order + Offset, GroupSize);
    Pairs[Groups] = Pair;
    // Offsets are only collected at this point; the shared list is not written until the whole
    // rebuild has been accepted.
    NewOffsets[Groups++] = static_cast<UINT16>(Length);
    Length += GroupSize;
  }
  // A total different from Size means that data would be lost or repeated, for instance when
  // BootOrder leaves out a group's key, so nothing is written. An identical result needs no write
  // either.
  if (Length != Size || CompareMem(Rebuilt, Order, Size) == 0) return;
  // Each pair must point to its group's new place. If A has 12 bytes at 0 and B has 8 bytes at 12,
  // a BootOrder of B, A gives B offset 0 and A offset 8.
  for (UINTN g = 0; g < Groups; ++g) static_cast<UINT16*>(PhysicalToPointer(Pairs[g]))[1] = NewOffsets[g];
  WriteVariable(u"LegacyDevOrder", &kLegacyOrderGuid, Attributes, Length, Rebuilt);
  WriteVariable(u"OldLegacyDevOrder", &kLegacyOrderGuid, Attributes, Length, Rebuilt);
}

// Occurrence of Code in Text[From..End), or End.
UINTN FirstAt(CONST CHAR8* Text, UINTN From, UINTN End, CONST CHAR8* Code) {
  UINTN CodeLength = 0;
  while (Code[CodeLength] != 0) ++CodeLength;
  // Text has no terminator, so End is the only bound; a code that would cross it is not compared.
  for (UINTN i = From; i + CodeLength <= End; ++i) {
    UINTN k = 0;
    while (k < CodeLength && Text[i + k] == Code[k]) ++k;
    if (k == CodeLength) return i;
  }
  return End;
}

}  // namespace

// Accepts only keys already present in the stored BootOrder, so a request can reorder or leave out
// entries but cannot introduce one. The legacy order is then rebuilt to follow the result.
EFI_STATUS CommandWriteBootOrder(BOOT_CONFIG_REQUEST* Request) {
  UINT16 Current[kMaxBootEntries];
  UINTN CurrentSize = sizeof Current;
  if (EFI_ERROR(ReadVariable(u"BootOrder", &gBootConfigGlobalVariableGuid, nullptr, &CurrentSize, Current)))
    return EFI_NOT_FOUND;
  const UINTN TextLength = RequestRead16(Request, REQ_PARAMETER);
  if (TextLength % 4 != 0 || REQ_INPUT + TextLength > BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  // An entry is four UCS-2 characters, which is 8 bytes of text for a 2-byte key: a text of 24
  // bytes gives 3 entries and a 6-byte variable.
  const UINTN Entries = TextLength / 8;
  if (Entries > kMaxBootEntries) return EFI_INVALID_PARAMETER;
  UINT16 New[kMaxBootEntries];
  for (UINTN i = 0; i < Entries; ++i) {
    if (!RequestReadHex4(Request, REQ_INPUT + 8 * i, &New[i])) return EFI_INVALID_PARAMETER;
    BOOLEAN Known = FALSE;
    for (UINTN k = 0; k < CurrentSize / 2; ++k) Known = Known || Current[k] == New[i];
    if (!Known) return EFI_INVALID_PARAMETER;
  }
  // An unchanged order returns before the variable write, the marker and the rebuild.
  if (Entries * 2 == CurrentSize && CompareMem(New, Current, CurrentSize) == 0) return EFI_SUCCESS;
  EFI_STATUS Status =
      WriteVariableKeepingAttributes(u"BootOrder", &gBootConfigGlobalVariableGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, Entries * 2, New);
  const EFI_STATUS Marked = MarkBootChanged();
  if (!EFI_ERROR(Status)) Status = Marked;
  // Runs whatever the two writes returned. It reads BootOrder again instead of using New, so it
  // follows what is actually stored.
  RebuildLegacyOrder();
  return Status;
}

EFI_STATUS CommandLegacyDeviceName(BOOT_CONFIG_REQUEST* Request) {
  const EFI_PHYSICAL_ADDRESS List = DeviceList();
  if (List == 0) return EFI_NOT_READY;
  const UINT16 Key = RequestRead16(Request, REQ_PARAMETER);
  for (UINTN i = 0; i < kMaxListEntries; ++i) {
    const EFI_PHYSICAL_ADDRESS Entry = List + kDeviceEntrySize * i;
    // Only the key is checked at first, because the end key need not be followed by a full
    // 514-byte entry. The whole entry is checked once the key matches.
    if (!Readable(Entry, 2)) return EFI_NOT_FOUND;
    CONST UINT8* E = static_cast<CONST UINT8*>(PhysicalToPointer(Entry));
    const UINT16 EntryKey = Index16(E);
    if (EntryKey == kListEnd) return EFI_NOT_FOUND;
    if (EntryKey != Key) continue;
    if (!Readable(Entry, kDeviceEntrySize)) return EFI_NOT_FOUND;
    UINTN Length = 0;
    // Stops at a zero character or after 74 bytes, that is 37 characters. Both bytes are tested,
    // so a character with a zero low byte does not end the name. The terminator is not copied, and
    // an empty name gives length 0.
    while (Length < kDeviceNameMax && 2 + Length + 1 < kDeviceEntrySize && (E[2 + Length] != 0 || E[3 + Length] != 0))
      Length += 2;
    CopyMem(Request->Bytes + REQ_RESULT, E + 2, Length);
    RequestSetResultLength(Request, Length);
    RequestWrite32(Request, REQ_COUNT, static_cast<UINT32>(Length));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CommandLegacyGroupPresent(BOOT_CONFIG_REQUEST* Request) {
  // Separates "no mapping list" from "key not in the list", since FindGroupPair returns 0 for
  // both.
  if (GroupMap() == 0) return EFI_NOT_READY;
  const UINT16 Word = FindGroupPair(RequestRead16(Request, REQ_PARAMETER)) != 0 ? 0xFFFF : 0;
  Request->Bytes[REQ_RESULT] = static_cast<UINT8>(Word);
  Request->Bytes[REQ_RESULT + 1] = static_cast<UINT8>(Word >> 8);
  RequestSetResultLength(Request, 2);
  RequestWrite32(Request, REQ_COUNT, 2);
  return EFI_SUCCESS;
}

EFI_STATUS CommandLegacyGroupDevices(BOOT_CONFIG_REQUEST* Request) {
  const EFI_PHYSICAL_ADDRESS Pair = FindGroupPair(RequestRead16(Request, REQ_PARAMETER));
  if (Pair == 0) return EFI_INVALID_PARAMETER;
  // This offset comes from memory outside SMRAM. It is copied once and goes through GroupAt before
  // it is used to index Order.
  const UINT16 Offset = static_cast<const UINT16*>(PhysicalToPointer(Pair))[1];
  UINT8 Order[kLegacyOrderMax];
  UINTN Size = sizeof Order;
  const EFI_STATUS Status = ReadVariable(u"LegacyDevOrder", &kLegacyOrderGuid, nullptr, &Size, Order);
  if (EFI_ERROR(Status)) return Status;
  UINTN Indices = 0;
  if (!GroupAt(Order, Size, Offset, &Indices)) return EFI_INVALID_PARAMETER;
  // Cleared only after the last failure return, so a failed call leaves the request untouched and
  // a short list leaves no old bytes behind it.
  SetMem(Request->Bytes + REQ_RESULT_LENGTH, BOOT_CONFIG_REQUEST_SIZE - REQ_RESULT_LENGTH, 0);
  // Each index becomes 8 bytes of text, so a group too long for the result area is cut to the
  // entries that fit whole.
  const UINTN Shown = Indices < REQ_RESULT_MAX / 8 ? Indices : REQ_RESULT_MAX / 8;
  for (UINTN i = 0; i < Shown; ++i) RequestWriteHex4(Request, REQ_RESULT + 8 * i, Index16(Order + Offset + kGroupHeader + 2 * i));
  RequestSetResultLength(Request, 8 * Shown);
  RequestWrite32(Request, REQ_COUNT, 2);
  return EFI_SUCCESS;
}

// Byte 18: text length; texts of four hexadecimal characters from 20, one
// per device of the group, each naming a different one of its devices.
EFI_STATUS CommandLegacyGroupOrder(BOOT_CONFIG_REQUEST* Request) {
  const EFI_PHYSICAL_ADDRESS Pair = FindGroupPair(RequestRead16(Request, REQ_PARAMETER));
  if (Pair == 0) return EFI_INVALID_PARAMETER;
  const UINT16 Offset = static_cast<const UINT16*>(PhysicalToPointer(Pair))[1];
  // With 256 bytes of data a group has at most (256 - 6) / 2 = 125 indices, which fits the 128
  // elements of New.
  UINT8 Order[kLegacyOrderReorderMax];
  UINTN Size = sizeof Order;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(u"LegacyDevOrder", &kLegacyOrderGuid, &Attributes, &Size, Order);
  if (EFI_ERROR(Status)) return Status;
  UINTN Indices = 0;
  if (!GroupAt(Order, Size, Offset, &Indices)) return EFI_INVALID_PARAMETER;
  const UINTN TextLength = Request->Bytes[REQ_INPUT];
  const UINTN TextAt = REQ_INPUT + 2;
  // The count must equal the group's own. Together with the membership and duplicate tests below,
  // this makes New a permutation of the stored indices: for a group 1, 2, 3 the text 2, 2, 3 fails
  // at the second 2.
  if (TextLength % 4 != 0 || TextAt + TextLength > BOOT_CONFIG_REQUEST_SIZE || TextLength / 8 != Indices)
    return EFI_INVALID_PARAMETER;
  UINT8* Group = Order + Offset + kGroupHeader;
  UINT16 New[kLegacyOrderReorderMax / 2];
  for (UINTN i = 0; i < Indices; ++i) {
    if (!RequestReadHex4(Request, TextAt + 8 * i, &New[i])) return EFI_INVALID_PARAMETER;
    BOOLEAN Member = FALSE;
    for (UINTN k = 0; k < Indices; ++k) Member = Member || Index16(Group + 2 * k) == New[i];
    for (UINTN k = 0; k < i; ++k) Member = Member && New[k] != New[i];  // naming one twice would drop another
    if (!Member) return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Changed = FALSE;
  for (UINTN i = 0; i < Indices; ++i) {
    // The comparison has to come before the two stores, which overwrite the old index in the local
    // copy.
    Changed = Changed || Index16(Group + 2 * i) != New[i];
    Group[2 * i] = static_cast<UINT8>(New[i]);
    Group[2 * i + 1] = static_cast<UINT8>(New[i] >> 8);
  }
  if (!Changed) return EFI_SUCCESS;
  // The group is reordered in place and Size stays the same, so the offsets in the mapping list
  // remain valid and need no update.
  Status = WriteVariable(u"LegacyDevOrder", &kLegacyOrderGuid, Attributes, Size, Order);
  const EFI_STATUS Marked = MarkBootChanged();
  return EFI_ERROR(Status) ? Status : Marked;
}

// Turns a text of group codes into positions, then packs them into one 32-bit value with a 4-bit
// slot per position, the first position lowest. Groups the text does not name keep the position
// already held in gBootConfig.
EFI_STATUS CommandAssignGroups(BOOT_CONFIG_REQUEST* Request) {
  CHAR8 Text[(BOOT_CONFIG_REQUEST_SIZE - REQ_INPUT) / 2];
  UINTN Length = 0;
  while (Length < sizeof Text) {
    // The text ends at a zero character or at the end of the request; Text holds one byte for each
    // 2-byte character, so the read stays inside the request.
    const UINT16 C = RequestRead16(Request, REQ_INPUT + 2 * Length);
    if (C == 0) break;
    Text[Length++] = static_cast<CHAR8>(C & 0xFF);
  }
  UINT8 Counter = 0;
  for (UINTN At = 0; At < Length;) {
    UINTN Matched = 0;
    for (UINTN g = 0; g < 8 && Matched == 0; ++g) {
      // Only a match exactly at At counts; a code found further on is left for a later pass.
      if (FirstAt(Text, At, Length, kGroups[g].Code) != At) continue;
      gBootConfig.GroupPositions[g] = Counter++;
      while (kGroups[g].Code[Matched] != 0) ++Matched;
    }
    // Characters that begin no code are skipped one at a time, so separators between codes are
    // harmless.
    At += Matched != 0 ? Matched : 1;
  }
  UINT32 Value = 0xFFFFFFFF;
  for (UINTN g = 0; g < 8; ++g) {
    const UINT8 Position = gBootConfig.GroupPositions[g];
    // A position of 8 or more has no slot in 32 bits, and shifting by 32 or more would be
    // undefined.
    if (Position >= 8) continue;
    // The slot is cleared before the id goes in; unused slots stay 0xF. With the other positions
    // at 8 or above, "uHL" puts id 0 in slot 0 and id 6 in slot 1, giving 0xFFFFFF60.
    Value = (Value & ~(0xFu << (4 * Position))) | (static_cast<UINT32>(kGroups[g].Id) << (4 * Position));
  }
  EFI_STATUS Status = WriteVariableKeepingAttributes(u"OemAssignedBootOrder", &kAssignedOrderGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT,
                                    sizeof Value, &Value);
  // The marker is written even if the order write failed, but the first error is the one returned.
  const EFI_STATUS Marked = MarkBootChanged();
  return EFI_ERROR(Status) ? Status : Marked;
}
