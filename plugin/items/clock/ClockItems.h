// Clock and ratio items of group 0x03: the base clock generators behind the
// embedded controller, the core ratio through the SMU with the last applied
// ratio in CMOS, and "Core Select", which pins the calling thread to one
// processor so that later MSR accesses reach that processor.
#pragma once

#include "plugin/core/CachedItem.h"
#include "plugin/core/ItemInit.h"

// Item IDs the family's operations refer to.
constexpr DWORD kBclkFrequencyId = 0x03010011;
constexpr DWORD kBclk1Id = 0x03010111;
constexpr DWORD kApuMultiplierId = 0x03060013;
constexpr DWORD kRatioRecordHighId = 0x0306FF01;
constexpr DWORD kRatioRecordLowId = 0x0306FF02;
constexpr DWORD kCoreSelectId = 0x030600F0;

// Programs and reads one of the two BCLK generators (EC bank 2). Built by a
// C_BCLK_ITEM when the board can set BCLK; its variable field is unused.
class C_BCLK_WORKER : public C_OCMR_ITEM {
 public:
  C_BCLK_WORKER(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset) : C_OCMR_ITEM(descriptor, size, offset) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;
};

// Reports Status 0 unless the board can set BCLK, then forwards to its
// worker. Construction reads the capability (EC bank 0 register 0xD5 bit 5)
// and the clock source (chipset word 0xFED80EAC bits 22-23).
class C_BCLK_ITEM : public C_OCMR_ITEM {
 public:
  C_BCLK_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  C_BCLK_WORKER* worker_ = nullptr;
};

// The core ratio: read from the CMOS record or P-state 0, persisted in its
// variable field as index + 1, applied through the SMU on every processor.
class C_CPU_RATIO_ITEM : public C_OCMR_ITEM {
 public:
  C_CPU_RATIO_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  WORD cpu_type_;
  DWORD capability_;
};

// A CMOS byte field read and written on every call (no cache).
class C_CMOS_DIRECT_ITEM : public C_CMOS_ITEM {
 public:
  C_CMOS_DIRECT_ITEM(const ITEM_DESCRIPTOR& descriptor, uint8_t index, uint8_t shift, uint8_t mask)
      : C_CMOS_ITEM(descriptor, index, shift, mask) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;
};

// Count = the number of cores; SetItem pins the calling thread.
class C_CORE_SELECT_ITEM : public C_ITEM {
 public:
  explicit C_CORE_SELECT_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;
};

// Initialiser rows: C_BCLK_ITEM and C_CPU_RATIO_ITEM take word[0] size and
// word[1] offset; C_CMOS_DIRECT_ITEM word[0] index, word[1] shift, word[2]
// mask; C_CORE_SELECT_ITEM nothing.
extern const ItemClass kBclkItemClass;
extern const ItemClass kCpuRatioItemClass;
extern const ItemClass kCmosDirectItemClass;
extern const ItemClass kCoreSelectItemClass;
