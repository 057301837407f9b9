/*
 * Builds the catalogue row by row and finds the built objects again by item ID. A row is
 * allocated, constructed and stored in its slot; a registered item that is not internal is then
 * bound to an entry triple, which is passed to the host.
 */
#include "plugin/core/ItemInit.h"

#include "plugin/core/Arena.h"
#include "plugin/core/EntryPoints.h"
#include "plugin/core/Trace.h"
#include "os/include/Norvex.h"

void RunInitialiser(const ItemInit& row, C_ITEM** slot) {
  ITEM_DESCRIPTOR descriptor = row.descriptor;
  if (row.kind == kUnregisteredItem) {
    descriptor = ITEM_DESCRIPTOR{};
    descriptor.ItemId = row.descriptor.ItemId;
  } else {
    Trace("to initialize item %08X\n", descriptor.ItemId);
  }
  void* memory = ArenaAllocate(row.item_class->size);
  // When the arena is exhausted the slot becomes null and the run goes on with the next row.
  C_ITEM* item = memory != nullptr ? row.item_class->construct(memory, descriptor, row.args) : nullptr;
  *slot = item;
  if (row.kind == kUnregisteredItem || item == nullptr) return;

  // The constructor may have changed words of its copy (read-only when a
  // capability is missing, for example).
  item->GetDescriptor(&descriptor);
  if (descriptor.Attributes & kItemInternal) {
    Trace("register internal item %08X\n", descriptor.ItemId);
    return;
  }
  Trace("register item %08X\n", descriptor.ItemId);
  ItemEntries entries;
  // Without an entry the item is not registered with the host, but it stays in its slot and other
  // items can still reach it.
  if (!BindItemEntries(item, &entries)) {
    Trace("no entry left for item %08X\n", descriptor.ItemId);
    return;
  }
  Register(reinterpret_cast<void*>(entries.describe), reinterpret_cast<void*>(entries.get),
           reinterpret_cast<void*>(entries.set));
}

void RunInitList(const InitList& list) {
  for (uint32_t i = 0; i < list.count; ++i) RunInitialiser(list.rows[i], &list.slots[i]);
}

void RunAllInitLists() {
  for (uint32_t i = 0; i < kInitListCount; ++i) RunInitList(*kInitLists[i]);
}

C_ITEM* FindBuiltItem(DWORD item_id) {
  for (uint32_t i = 0; i < kInitListCount; ++i) {
    const InitList& list = *kInitLists[i];
    for (uint32_t j = 0; j < list.count; ++j) {
      // The first match in load order wins. Null slots are skipped, which covers rows that failed
      // and rows not yet run.
      if (list.slots[j] != nullptr && list.rows[j].descriptor.ItemId == item_id) return list.slots[j];
    }
  }
  return nullptr;
}
