/*
 * Lets one item read or set another by calling its virtual methods directly, so the dispatcher's
 * trace and its change of an unset status to failed do not apply.
 */
#include "plugin/core/ItemLinks.h"

#include "plugin/core/ItemInit.h"

C_ITEM* LinkedItem(DWORD item_id) { return FindBuiltItem(item_id); }

DWORD LinkedValue(DWORD item_id) {
  ITEM_VALUE record = {};
  record.Status = kStatusUnset;
  C_ITEM* item = LinkedItem(item_id);
  if (item == nullptr) return 0;
  item->GetItem(&record);
  // Status is ignored: an item that fails without writing Value also yields 0.
  return record.Value;
}

DWORD SetLinkedValue(DWORD item_id, DWORD value, DWORD flags) {
  ITEM_VALUE record = {};
  record.Status = kStatusUnset;
  record.Value = value;
  record.Flags = flags;
  C_ITEM* item = LinkedItem(item_id);
  if (item == nullptr) return kStatusUnset;
  item->SetItem(&record);
  return record.Status;
}
