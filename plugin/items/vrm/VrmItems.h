// VRM items of group 0x0E: settings of the CPU core and VDDSOC regulators
// reached through page 4 of the embedded controller (the VRM command page):
// select a rail, fill a parameter group, request the update. Most items
// translate an option index into a fixed register pattern; reads look the
// current registers up in the same tables.
#pragma once

#include "plugin/core/Item.h"
#include "plugin/core/ItemInit.h"

class C_VRM_ITEM : public C_ITEM {
 public:
  explicit C_VRM_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE cpu_frequency_mode_ = 0;
  BYTE soc_frequency_mode_ = 0;
};

// CPU rail power in milliwatts: rail current times the core-voltage reading.
class C_EC_VRM_IPV_VALUE : public C_ITEM {
 public:
  explicit C_EC_VRM_IPV_VALUE(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
};

// Initialiser rows take no arguments.
extern const ItemClass kVrmItemClass;
extern const ItemClass kEcVrmIpvValueClass;
