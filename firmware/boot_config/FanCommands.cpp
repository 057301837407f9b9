// Fan settings in "ZelkAerixSetupData": 0x80000010 / 0x80000011 (a fan's
// control type, step value, profile and temperature source) and
// 0x80000012 / 0x80000013 (six setting bytes of a fan group).
//
// Text item: byte N (length in bytes), byte 0, then N bytes of UCS-2 text.
// Fan setup record, 290 bytes: 29-byte fan blocks at 0 (fan 0), 29 (fan 1),
// 58 (fan 3), 87 (fan 2): +0 control type, +1 temperature source (fans 1
// to 3), +7 step value V, +8 profile. Six-byte setting groups at 12 and 21
// (fan group 0), 41 and 50 (fan group 1).
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/Variables.h"

namespace {

constexpr UINTN kRecordSize = 290;
constexpr UINTN kFeaturesSize = 7;
// Fans 2 and 3 are stored in swapped order, so the offset has to come from this table and not from
// 29 * fan.
constexpr UINTN kBlockOffset[4] = {0, 29, 87, 58};  // by fan number
// First index is the fan group, second is 0 for PWM and 1 for DC, as SelectSettingGroup sets it.
constexpr UINTN kSettingGroups[2][2] = {{12, 21}, {41, 50}};
constexpr UINTN kTypeByte = 0, kSourceByte = 1, kStepByte = 7, kProfileByte = 8;
// Lies well outside the kSources indexes (0 to 17), so one stored byte can hold either.
constexpr UINT8 kMultipleSources = 99;
// Callers of ReadTextItem may allow 79 characters at most for a buffer of this size.
constexpr UINTN kTextMax = 80;  // characters, with room for the terminator

// The position in this table and in kProfiles is the byte stored in the record, so reordering
// would change the meaning of saved settings.
const CHAR8* const kControlTypes[] = {"AUTO", "DC", "PWM"};
const CHAR8* const kProfiles[] = {"STANDARD", "SILENT", "TURBO", "MANUAL", "FULLSPEED"};
// CommandSetFan matches Identifier and CommandReadFan returns Display. Identifiers must be upper
// case, because ReadTextItem upper-cases the input before the comparison.
struct Source {
  const CHAR8* Identifier;
  const CHAR8* Display;
};
// The index is what the record stores as temperature source; new sources can only go at the end.
const Source kSources[] = {
    {"CPU", "CPU"},
    {"CPUPACKAGE", "CPU Package"},
    {"MOTHERBOARD", "MotherBoard"},
    {"VRM", "VRM"},
    {"CHIPSET", "Chipset"},
    {"T_SENSOR1", "T_Sensor 1"},
    {"T_SENSOR2", "T_Sensor 2"},
    {"DIMM2_SENSOR1", "DIMM.2 Sensor 1"},
    {"DIMM2_SENSOR2", "DIMM.2 Sensor 2"},
    {"DIMM2_SENSOR3", "DIMM.2 Sensor 3"},
    {"DIMM2_SENSOR4", "DIMM.2 Sensor 4"},
    {"WATER_IN_TSENSOR", "Water In T Sensor"},
    {"WATER_OUT_TSENSOR", "Water Out T Sensor"},
    {"WB_IN_TSENSOR", "WB In T Sensor"},
    {"WB_OUT_TSENSOR", "WB Out T Sensor"},
    {"EXT_SENSOR1", "EXT_Sensor1"},
    {"EXT_SENSOR2", "EXT_Sensor2"},
    {"EXT_SENSOR3", "EXT_Sensor3"},
};
constexpr UINTN kSourceCount = sizeof kSources / sizeof kSources[0];
const Source kMultiple = {"MULTIPLESOURCES", "Multiple Sources"};

BOOLEAN Same(CONST CHAR8* A, CONST CHAR8* B) {
  for (;; ++A, ++B) {
    if (*A != *B) return FALSE;
    if (*A == 0) return TRUE;
  }
}

// Index of Name in Table, or Count when absent.
UINTN Find(CONST CHAR8* CONST* Table, UINTN Count, CONST CHAR8* Name) {
  for (UINTN i = 0; i < Count; ++i)
    if (Same(Table[i], Name)) return i;
  // Count is no valid index, so callers compare against it to detect an unknown name.
  return Count;
}

// The text item at Offset, upper-cased, at most MaxChars characters; its
// end in *End. EFI_INVALID_PARAMETER when it runs past the request, is
// longer than allowed or holds a character outside 8 bits.
EFI_STATUS ReadTextItem(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINTN MaxChars, CHAR8* Text, UINTN* End) {
  // The two header bytes must lie inside the request before the length is read from the first.
  if (Offset + 2 > BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  const UINTN Length = Request->Bytes[Offset];
  // An odd length would split a character. MaxChars guards the caller's buffer, which needs one
  // more place for the terminator, and the last test guards the request.
  if ((Length & 1) != 0 || Length / 2 > MaxChars || Offset + 2 + Length > BOOT_CONFIG_REQUEST_SIZE)
    return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Length / 2; ++i) {
    UINT16 C = RequestRead16(Request, Offset + 2 + 2 * i);
    // Refused rather than cut to 8 bits, where 0x0141 would turn into "A" and could match a name.
    if (C > 0xFF) return EFI_INVALID_PARAMETER;
    if (C >= 'a' && C <= 'z') C = static_cast<UINT16>(C - 'a' + 'A');
    Text[i] = static_cast<CHAR8>(C);
  }
  Text[Length / 2] = 0;
  *End = Offset + 2 + Length;
  return EFI_SUCCESS;
}

// Writes a text item at Offset; returns where it ends (before any zero
// character written after it when Terminate).
UINTN WriteTextItem(BOOT_CONFIG_REQUEST* Request, UINTN Offset, CONST CHAR8* Text, BOOLEAN Terminate) {
  // Makes no bounds check, so the caller must know that the text fits. The longest reply
  // CommandReadFan builds for fans 1 to 3 ("AUTO", "FULLSPEED", "Water Out T Sensor") ends at byte
  // 208 of 256.
  UINTN Chars = 0;
  while (Text[Chars] != 0) ++Chars;
  Request->Bytes[Offset] = static_cast<UINT8>(2 * Chars);
  Request->Bytes[Offset + 1] = 0;
  for (UINTN i = 0; i < Chars; ++i) {
    Request->Bytes[Offset + 2 + 2 * i] = static_cast<UINT8>(Text[i]);
    Request->Bytes[Offset + 3 + 2 * i] = 0;
  }
  const UINTN End = Offset + 2 + 2 * Chars;
  // The zero character is not included in the length byte or in the returned end, so an item
  // written at that end replaces it.
  if (Terminate) Request->Bytes[End] = Request->Bytes[End + 1] = 0;
  return End;
}

UINTN AlignDown4(UINTN Value) { return Value & ~static_cast<UINTN>(3); }

// Attributes may be null when the record is only read. Any size other than 290 is refused, since
// the fixed block offsets would not hold for it.
EFI_STATUS ReadRecord(UINT8* Record, UINT32* Attributes) {
  UINTN Size = kRecordSize;
  const EFI_STATUS Status = ReadVariable(u"ZelkAerixSetupData", &gBootConfigSetupGuid, Attributes, &Size, Record);
  if (EFI_ERROR(Status)) return Status;
  return Size == kRecordSize ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

// Takes the attributes that ReadRecord returned, so a changed record keeps those it had.
EFI_STATUS WriteRecord(UINT8* Record, UINT32 Attributes) {
  return WriteVariable(u"ZelkAerixSetupData", &gBootConfigSetupGuid, Attributes, kRecordSize, Record);
}

// The six-byte group a fan group and control type select.
EFI_STATUS SelectSettingGroup(CONST BOOT_CONFIG_REQUEST* Request, UINTN MaxChars, UINTN* GroupOffset, UINTN* End) {
  const UINT8 FanGroup = Request->Bytes[REQ_PARAMETER];
  // kSettingGroups has two rows, so this check also bounds the index used below.
  if (FanGroup > 1) return EFI_UNSUPPORTED;
  CHAR8 Type[kTextMax];
  EFI_STATUS Status = ReadTextItem(Request, REQ_INPUT, MaxChars, Type, End);
  if (EFI_ERROR(Status)) return Status;
  UINTN Which;
  if (Same(Type, "DC")) {
    Which = 1;
  } else if (Same(Type, "PWM")) {
    Which = 0;
  } else if (Same(Type, "AUTO")) {
    UINT8 Features[kFeaturesSize];
    UINTN Size = sizeof Features;
    Status = ReadVariable(u"ZelkFanSetupFeatures", &gBootConfigSetupGuid, nullptr, &Size, Features);
    if (EFI_ERROR(Status)) return Status;
    // "AUTO" follows the feature byte of the fan group: 1 selects the DC group, anything else PWM.
    // For fan group 1 with Features[1] equal to 1 the offset is 50. A variable too short to hold
    // the byte also selects PWM.
    Which = Size > FanGroup && Features[FanGroup] == 1 ? 1 : 0;
  } else {
    return EFI_INVALID_PARAMETER;
  }
  *GroupOffset = kSettingGroups[FanGroup][Which];
  return EFI_SUCCESS;
}

// The order in which the six bytes travel.
constexpr UINTN kSettingOrder[6] = {4, 5, 2, 3, 0, 1};

}  // namespace

// Builds the reply as consecutive items from 0x84 on: type text, 32-bit value, profile text and,
// except for fan 0, the source text. The usual result length and data layout is not used here.
EFI_STATUS CommandReadFan(BOOT_CONFIG_REQUEST* Request) {
  const UINT8 Fan = Request->Bytes[REQ_PARAMETER];
  if (Fan > 3) return EFI_UNSUPPORTED;
  UINT8 Record[kRecordSize];
  EFI_STATUS Status = ReadRecord(Record, nullptr);
  if (EFI_ERROR(Status)) return Status;
  CONST UINT8* Block = Record + kBlockOffset[Fan];
  // Clears what the caller left in the area, so padding between items reads as zero. It comes
  // after the record read, so a failure leaves the area untouched.
  SetMem(Request->Bytes + REQ_RESULT_LENGTH, BOOT_CONFIG_REQUEST_SIZE - REQ_RESULT_LENGTH, 0);
  // A stored byte beyond the table gives an empty text, not an error; profile and source are
  // treated alike.
  const CHAR8* Type = Block[kTypeByte] < 3 ? kControlTypes[Block[kTypeByte]] : "";
  UINTN End = WriteTextItem(Request, REQ_RESULT_LENGTH, Type, TRUE);
  const UINTN TypeLength = End - REQ_RESULT_LENGTH - 2;
  // Rounds the item's TypeLength + 2 bytes up to a multiple of 4. "AUTO" has 8 text bytes, so 13
  // becomes 12 and the value is at 144. For "PWM" it is at 140, over the item's zero character, so
  // the value must be written after the text.
  const UINTN ValueAt = REQ_RESULT_LENGTH + AlignDown4(TypeLength + 5);
  const UINT8 V = Block[kStepByte];
  // Step 7 reads as 800 and 255 as 25600; 0 is reported as 0, not 100.
  RequestWrite32(Request, ValueAt, V == 0 ? 0 : (static_cast<UINT32>(V) + 1) * 100);
  const CHAR8* Profile = Block[kProfileByte] < 5 ? kProfiles[Block[kProfileByte]] : "";
  // Only the last item gets a zero character, and for fan 0 the profile is the last.
  End = WriteTextItem(Request, ValueAt + 4, Profile, Fan == 0);
  if (Fan != 0) {
    const UINT8 S = Block[kSourceByte];
    const CHAR8* Display = S == kMultipleSources ? kMultiple.Display : S < kSourceCount ? kSources[S].Display : "";
    WriteTextItem(Request, (End + 1) & ~static_cast<UINTN>(1), Display, TRUE);
  }
  return EFI_SUCCESS;
}

// Takes the same sequence of items that CommandReadFan returns, but with the source as an
// identifier. All input is checked before the record is read, so a bad request changes nothing.
EFI_STATUS CommandSetFan(BOOT_CONFIG_REQUEST* Request) {
  const UINT8 Fan = Request->Bytes[REQ_PARAMETER];
  if (Fan > 3) return EFI_UNSUPPORTED;
  CHAR8 Type[kTextMax], Profile[kTextMax], SourceName[kTextMax];
  UINTN End = 0;
  EFI_STATUS Status = ReadTextItem(Request, REQ_INPUT, 15, Type, &End);
  if (EFI_ERROR(Status)) return Status;
  const UINTN TypeLength = End - REQ_INPUT - 2;
  // The type item starts 2 bytes after REQ_PARAMETER, and the value sits at the next multiple of 4
  // after it. "PWM" ends at 26, and 16 + AlignDown4(13) gives 28.
  const UINTN ValueAt = REQ_PARAMETER + AlignDown4(TypeLength + 7);
  if (ValueAt + 4 > BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  const UINT32 Value = RequestRead32(Request, ValueAt);
  Status = ReadTextItem(Request, ValueAt + 4, 15, Profile, &End);
  if (EFI_ERROR(Status)) return Status;
  UINT8 SourceIndex = 0;
  if (Fan != 0) {
    Status = ReadTextItem(Request, (End + 1) & ~static_cast<UINTN>(1), 79, SourceName, &End);
    if (EFI_ERROR(Status)) return Status;
    UINTN i = 0;
    while (i < kSourceCount && !Same(kSources[i].Identifier, SourceName)) ++i;
    // The sentinel name is tried only after the table, since its value 99 is not a table index.
    if (i < kSourceCount)
      SourceIndex = static_cast<UINT8>(i);
    else if (Same(kMultiple.Identifier, SourceName))
      SourceIndex = kMultipleSources;
    else
      return EFI_INVALID_PARAMETER;
  }
  const UINTN TypeIndex = Find(kControlTypes, 3, Type);
  const UINTN ProfileIndex = Find(kProfiles, 5, Profile);
  if (TypeIndex == 3 || ProfileIndex == 5) return EFI_INVALID_PARAMETER;

  UINT8 Record[kRecordSize];
  UINT32 Attributes = 0;
  Status = ReadRecord(Record, &Attributes);
  if (EFI_ERROR(Status)) return Status;
  UINT8* Block = Record + kBlockOffset[Fan];
  Block[kTypeByte] = static_cast<UINT8>(TypeIndex);
  if (Fan != 0) Block[kSourceByte] = SourceIndex;
  // Inverse of the conversion in CommandReadFan, rounding down: 850 gives step 7, which reads back
  // as 800. Values below 200 give step 0 and read back as 0; from 25700 on the step is held at
  // 255.
  const UINT32 Step = Value >= 100 ? Value / 100 - 1 : 0;
  Block[kStepByte] = static_cast<UINT8>(Step > 0xFF ? 0xFF : Step);
  Block[kProfileByte] = static_cast<UINT8>(ProfileIndex);
  return WriteRecord(Record, Attributes);
}

EFI_STATUS CommandReadFanSettings(BOOT_CONFIG_REQUEST* Request) {
  UINTN Group = 0, End = 0;
  EFI_STATUS Status = SelectSettingGroup(Request, 39, &Group, &End);
  if (EFI_ERROR(Status)) return Status;
  UINT8 Record[kRecordSize];
  Status = ReadRecord(Record, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // The six bytes start at 0x84 itself, with no length before them. For group offset 12 they come
  // from record bytes 16, 17, 14, 15, 12 and 13.
  for (UINTN i = 0; i < 6; ++i) Request->Bytes[REQ_RESULT_LENGTH + i] = Record[Group + kSettingOrder[i]];
  return EFI_SUCCESS;
}

EFI_STATUS CommandWriteFanSettings(BOOT_CONFIG_REQUEST* Request) {
  UINTN Group = 0, End = 0;
  EFI_STATUS Status = SelectSettingGroup(Request, 55, &Group, &End);
  if (EFI_ERROR(Status)) return Status;
  // The new bytes follow the type text directly, without alignment: after "PWM" they are request
  // bytes 26 to 31.
  if (End + 6 > BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  UINT8 Record[kRecordSize];
  UINT32 Attributes = 0;
  Status = ReadRecord(Record, &Attributes);
  if (EFI_ERROR(Status)) return Status;
  // Uses the same order as the read command, so bytes read and sent back land where they came
  // from. The rest of the record is written back as it was read.
  for (UINTN i = 0; i < 6; ++i) Record[Group + kSettingOrder[i]] = Request->Bytes[End + i];
  return WriteRecord(Record, Attributes);
}
