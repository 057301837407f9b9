// The root of the item classes and the classes that report fixed values.
// Virtual slot order is part of the contract with later families:
// 0 GetDescriptor, 1 GetItem, 2 SetItem, 3 ReadRaw, 4 WriteRaw.
#pragma once

#include "plugin/core/ItemRecords.h"

class C_ITEM {
 public:
  explicit C_ITEM(const ITEM_DESCRIPTOR& descriptor) : descriptor_(descriptor) {}

  virtual void GetDescriptor(ITEM_DESCRIPTOR* out);
  virtual void GetItem(ITEM_VALUE* value);
  virtual void SetItem(ITEM_VALUE* value);
  // Backing-store access of cached items; the root has no store.
  virtual void ReadRaw(DWORD* raw);
  virtual void WriteRaw(DWORD raw);

  DWORD ItemId() const { return descriptor_.ItemId; }
  const ITEM_DESCRIPTOR& Descriptor() const { return descriptor_; }

 protected:
  ITEM_DESCRIPTOR descriptor_;
};

// Reports the descriptor's Default (group header items).
class C_CONST_ITEM : public C_ITEM {
 public:
  explicit C_CONST_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
};

// Reports a constant given at construction.
class C_FIXED_ITEM : public C_ITEM {
 public:
  C_FIXED_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD constant)
      : C_ITEM(descriptor), constant_(constant) {}
  void GetItem(ITEM_VALUE* value) override;

 private:
  DWORD constant_;
};
