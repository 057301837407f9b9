// Rail voltage items of group 0x03. Each exchanges an index; the voltage is
// Minimum + index x Step in units of 10 uV. The CPU core and SOC rails use
// the EC's regulator interface; the others an SMBus regulator, the EC's
// voltage window, or (the Misc rail) whichever regulator "MiscIcDevice"
// names. Every hardware access is made under the ACPI global lock.
#pragma once

#include "plugin/core/CachedItem.h"
#include "plugin/core/ItemInit.h"

constexpr DWORD kCpuCoreVoltageId = 0x03020012;
constexpr DWORD kCpuSocVoltageId = 0x03020015;
constexpr DWORD kMcVoltageId = 0x03020032;
constexpr DWORD kAutoDetect37Id = 0x0300FF37;

// How the offset byte of a regulator maps to the index.
struct RailParameters {
  DWORD bare_minimum;
  int32_t step;
  int32_t default_value;
  DWORD ref;
  DWORD mode;
};

// The core (rail 0) and SOC (rail 1) rails; the range depends on the
// regulator's mode at load.
class C_CPU_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  C_CPU_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  // The item's own ID names its regulator rail: 0 core, 1 SOC.
  BYTE Rail() const;

  BYTE extended_;
};

class C_SMBUS_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  C_SMBUS_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset, BYTE controller, BYTE device,
                       BYTE reg, DWORD mode);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE controller_;
  BYTE device_;
  BYTE register_;
  BYTE extended_;
  RailParameters parameters_;
};

class C_EC_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  C_EC_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset, BYTE window_index, DWORD mode);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE window_index_;
  BYTE extended_;
  RailParameters parameters_;
};

// "MiscIcDevice" kinds: 1 and 4 the EC regulator interface (rails 3 and
// 2), 2 an SMBus regulator (controller 1, device 0x26, register 1), 3 the
// EC window (index 2); others report the zero-offset index only.
class C_MISC_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  C_MISC_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset, BYTE window_index, DWORD mode);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE kind_;
  BYTE window_index_;
  RailParameters parameters_;
};

// Initialiser rows: word[0] size and word[1] offset of the backing field;
// C_SMBUS_VOLTAGE_ITEM word[2] controller |
// device << 8 | register << 16, word[3] mode; C_EC_VOLTAGE_ITEM and
// C_MISC_VOLTAGE_ITEM word[2] window index, word[3] mode.
extern const ItemClass kCpuVoltageItemClass;
extern const ItemClass kSmbusVoltageItemClass;
extern const ItemClass kEcVoltageItemClass;
extern const ItemClass kMiscVoltageItemClass;
