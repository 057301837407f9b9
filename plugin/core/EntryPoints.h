// Per-item entry points for the host. The host passes no context, so each
// registered item is bound to its own describe/get/set functions: entry
// number N of a generated table serves the N-th bound item.
#pragma once

#include "plugin/core/Item.h"

// The host's calling convention for the three entries: one argument, the
// caller removes it.
typedef void(CDECL* DescribeEntry)(ITEM_DESCRIPTOR* descriptor);
typedef ITEM_VALUE*(CDECL* ValueEntry)(ITEM_VALUE* value);

// The catalogue registers 128 items.
constexpr uint32_t kEntryCapacity = 128;

struct ItemEntries {
  DescribeEntry describe;
  ValueEntry get;
  ValueEntry set;
};

// Binds the next free entry triple to the item; false when all are taken.
bool BindItemEntries(C_ITEM* item, ItemEntries* entries);
uint32_t BoundItemCount();

// Dispatch behind every entry. GetItem/SetItem: Status is preset to
// 0xFFFFFFFF; an item that leaves it there has failed to report and is
// answered with Status 0 and a trace of its ID, never with success.
void DispatchDescribe(C_ITEM* item, ITEM_DESCRIPTOR* descriptor);
ITEM_VALUE* DispatchGet(C_ITEM* item, ITEM_VALUE* value);
ITEM_VALUE* DispatchSet(C_ITEM* item, ITEM_VALUE* value);
