/*
 * Reads and writes setting fields through a cached value, with the backing store reached by the
 * ReadRaw() and WriteRaw() of the derived classes. GetItem() reads the store only while the cache
 * is -1, and a persisting SetItem() fills the cache before writing. A change made to the store by
 * other means is therefore not seen once a value is cached.
 */
#include "plugin/core/CachedItem.h"

#include "plugin/platform/Registers.h"
#include "plugin/platform/VariableMailbox.h"

const uint8_t kZelkSetupGuid[16] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                                    0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
const uint8_t kOcmrGuid[16] = {0x74, 0xB8, 0xA3, 0xA3, 0x36, 0x76, 0x82, 0x41,
                               0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3};
const char16_t kAerixSetupName[] = u"ZelkAerixSetupData";
const char16_t kAutoDetectName[] = u"AutoDetectData";
const char16_t kOcmrName[] = u"VARSTORE_OCMR_SETTINGS_NAME";

void C_CACHED_ITEM::GetItem(ITEM_VALUE* value) {
  if (cache_ == -1) {
    ReadRaw(&value->Value);
    cache_ = static_cast<int32_t>(value->Value);
  }
  value->Value = static_cast<DWORD>(cache_);
  value->Status = kStatusDone;
  if (cache_ == descriptor_.Default) value->Status |= kStatusEqualsDefault;
}

void C_CACHED_ITEM::SetItem(ITEM_VALUE* value) {
  // Without the persist flag neither the cache nor the store changes, yet the status is still
  // done.
  if (value->Flags & kSetPersist) {
    cache_ = static_cast<int32_t>(value->Value);
    WriteRaw(value->Value);
  }
  value->Status = kStatusDone;
}

namespace {
struct CmosPorts {
  uint16_t index;
  uint16_t data;
};
// Bytes 0x00-0x7F through the first pair, 0x80-0xFF through the second.
constexpr CmosPorts kCmosPorts[2] = {{0x70, 0x71}, {0x72, 0x73}};
}  // namespace

void C_CMOS_ITEM::ReadRaw(DWORD* raw) {
  // Bit 7 of the index picks the pair: 0x85 >> 7 is 1, so ports 0x72/0x73.
  const CmosPorts& ports = kCmosPorts[index_ >> 7];
  PortWrite8(ports.index, index_);
  *raw = (PortRead8(ports.data) >> shift_) & mask_;
}

void C_CMOS_ITEM::WriteRaw(DWORD raw) {
  const CmosPorts& ports = kCmosPorts[index_ >> 7];
  PortWrite8(ports.index, index_);
  // Neighbouring bits of the byte are kept. With mask 0x03 and shift 2 the field is 0x0C; writing
  // 1 over 0xFF gives 0xF3 | 0x04 = 0xF7.
  const uint8_t field = static_cast<uint8_t>(mask_ << shift_);
  const uint8_t old = PortRead8(ports.data);
  const uint8_t value = static_cast<uint8_t>((old & ~field) | ((raw & mask_) << shift_));
  PortWrite8(ports.data, value);
}

void C_VAR_ITEM::ReadRaw(DWORD* raw) {
  const DWORD field = GetVariableField(name_, guid_, offset_, size_);
  switch (size_) {
    case 1:
      *raw = field & 0xFF;
      break;
    case 2:
      *raw = field & 0xFFFF;
      break;
    default:
      *raw = field;
      break;
  }
}

void C_VAR_ITEM::WriteRaw(DWORD raw) { SetVariableField(name_, guid_, offset_, size_, raw); }
