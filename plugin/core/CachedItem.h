// Items that keep the last value of a backing store: the generic cached item,
// CMOS bit fields and firmware-variable fields.
#pragma once

#include "plugin/core/Item.h"

// Cache -1 means "not read"; a stored 0xFFFFFFFF is therefore read again on
// every GetItem.
class C_CACHED_ITEM : public C_ITEM {
 public:
  explicit C_CACHED_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 protected:
  int32_t cache_ = -1;
};

// A bit field of one CMOS byte: (byte >> shift) & mask. Bytes below 0x80 are
// reached through ports 0x70/0x71, the others through 0x72/0x73.
class C_CMOS_ITEM : public C_CACHED_ITEM {
 public:
  C_CMOS_ITEM(const ITEM_DESCRIPTOR& descriptor, uint8_t index, uint8_t shift, uint8_t mask)
      : C_CACHED_ITEM(descriptor), index_(index), mask_(mask), shift_(shift) {}
  void ReadRaw(DWORD* raw) override;
  void WriteRaw(DWORD raw) override;

 private:
  uint8_t index_;
  uint8_t mask_;
  uint8_t shift_;
};

// A field of 1, 2 or 4 bytes of a UEFI variable, reached through the
// firmware mailbox.
class C_VAR_ITEM : public C_CACHED_ITEM {
 public:
  C_VAR_ITEM(const ITEM_DESCRIPTOR& descriptor, const char16_t* name, const uint8_t* guid,
             DWORD size, DWORD offset)
      : C_CACHED_ITEM(descriptor), guid_(guid), name_(name), offset_(offset), size_(size) {}
  void ReadRaw(DWORD* raw) override;
  void WriteRaw(DWORD raw) override;

 private:
  const uint8_t* guid_;   // 16 bytes, UEFI byte order
  const char16_t* name_;  // NUL-terminated UTF-16
  DWORD offset_;
  DWORD size_;
};

// The board's variables; each binds C_VAR_ITEM to one name and GUID.
extern const uint8_t kZelkSetupGuid[16];  // EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
extern const uint8_t kOcmrGuid[16];       // A3A3B874-7636-4182-BA1E-F52C584494E3
extern const char16_t kAerixSetupName[];  // "ZelkAerixSetupData"
extern const char16_t kAutoDetectName[];  // "AutoDetectData"
extern const char16_t kOcmrName[];        // "VARSTORE_OCMR_SETTINGS_NAME"

class C_AERIX_SETUP_ITEM : public C_VAR_ITEM {
 public:
  C_AERIX_SETUP_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
      : C_VAR_ITEM(descriptor, kAerixSetupName, kZelkSetupGuid, size, offset) {}
};

class C_AUTODETECT_ITEM : public C_VAR_ITEM {
 public:
  C_AUTODETECT_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
      : C_VAR_ITEM(descriptor, kAutoDetectName, kZelkSetupGuid, size, offset) {}
};

// Clock and voltage families compute with the bare (24-bit) minimum.
class C_OCMR_ITEM : public C_VAR_ITEM {
 public:
  C_OCMR_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
      : C_VAR_ITEM(descriptor, kOcmrName, kOcmrGuid, size, offset),
        bare_minimum_(descriptor.Minimum & 0x00FFFFFF) {}
  DWORD BareMinimum() const { return bare_minimum_; }

 protected:
  DWORD bare_minimum_;
};
