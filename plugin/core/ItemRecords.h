// The two records exchanged with the host framework. The host owns them; the
// plug-in copies into them and keeps nothing of them. Layouts are those of
// the 32-bit plug-in (ten and eight 32-bit words); 64-bit builds of the
// simulated board keep the field order with native pointers.
#pragma once

#include "os/include/WinApi.h"

// Attribute bits of ITEM_DESCRIPTOR::Attributes.
constexpr DWORD kItemReadOnly = 0x40000000;
constexpr DWORD kItemSensor = 0x20000000;
constexpr DWORD kItemRange = 0x08000000;
constexpr DWORD kItemInternal = 0x04000000;

// ITEM_VALUE::Status words.
constexpr DWORD kStatusFailed = 0;
constexpr DWORD kStatusDone = 1;
constexpr DWORD kStatusNotSupported = 2;
constexpr DWORD kStatusEqualsDefault = 0x20;  // ORed into kStatusDone
constexpr DWORD kStatusUnset = 0xFFFFFFFF;    // the dispatcher's preset

// ITEM_VALUE::Flags bits (SetItem).
constexpr DWORD kSetPersist = 1;
constexpr DWORD kSetApplyNow = 2;

struct ITEM_DESCRIPTOR {
  DWORD ItemId;
  const char* Name;            // null for group header items
  DWORD Attributes;
  int32_t Default;             // ranges and option lists: the default index
  DWORD Minimum;               // bits 0-23 signed value, bits 24-31 scale code
  int32_t Step;
  int32_t Count;
  const char* const* Labels;   // Count option labels, or null
  int32_t LowLimit;
  int32_t HighLimit;
};

struct ITEM_VALUE {
  DWORD Status;
  DWORD Reserved1;   // never read or written by the plug-in
  DWORD Value;
  DWORD Flags;
  DWORD Reserved4;
  DWORD Reserved5;
  DWORD BufferSize;  // bytes available at Buffer; GetItem writes the bytes filled
  void* Buffer;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(ITEM_DESCRIPTOR) == 40, "the host passes 40-byte descriptors");
static_assert(sizeof(ITEM_VALUE) == 32, "the host passes 32-byte value records");
#endif
