// How an item reaches another object of the catalogue: by its item ID,
// through the slot its initialiser filled. Objects of earlier lists, and
// earlier objects of the same list, exist when a constructor runs.
#pragma once

#include "plugin/core/Item.h"

// The object built for the ID, or null.
C_ITEM* LinkedItem(DWORD item_id);

// GetItem of the object into a local record; its Value (0 when the object
// does not exist or reported nothing).
DWORD LinkedValue(DWORD item_id);

// SetItem of the object with Value and Flags in a local record; the Status
// it reported (kStatusUnset when the object does not exist).
DWORD SetLinkedValue(DWORD item_id, DWORD value, DWORD flags);
