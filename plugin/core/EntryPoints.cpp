/*
 * Instantiates 128 triples of functions, each with a fixed index into g_bound_items, and hands
 * them out in binding order. A host call passes through GetAt or SetAt to the matching Dispatch
 * function, which presets Status, calls the item's virtual method and lets Finish settle the
 * result. A triple must be bound before its functions are called, because its array element is
 * null until then.
 */
#include "plugin/core/EntryPoints.h"

#include "plugin/core/Trace.h"

namespace {

constinit C_ITEM* g_bound_items[kEntryCapacity] = {};
constinit uint32_t g_bound_count = 0;

template <uint32_t N>
CDECL void DescribeAt(ITEM_DESCRIPTOR* descriptor) {
  DispatchDescribe(g_bound_items[N], descriptor);
}
template <uint32_t N>
CDECL ITEM_VALUE* GetAt(ITEM_VALUE* value) {
  return DispatchGet(g_bound_items[N], value);
}
template <uint32_t N>
CDECL ITEM_VALUE* SetAt(ITEM_VALUE* value) {
  return DispatchSet(g_bound_items[N], value);
}

// 0 .. N-1 as a parameter pack (the plug-in has no standard library).
template <uint32_t... I>
struct IndexList {};
// Counts N down and puts each new number in front: MakeIndexList<3> becomes <2, 2>, <1, 1, 2>,
// then <0, 0, 1, 2>, where the specialisation below yields IndexList<0, 1, 2>.
template <uint32_t N, uint32_t... I>
struct MakeIndexList : MakeIndexList<N - 1, N - 1, I...> {};
template <uint32_t... I>
struct MakeIndexList<0, I...> {
  using Type = IndexList<I...>;
};

template <typename List>
struct EntryTable;
template <uint32_t... I>
struct EntryTable<IndexList<I...>> {
  static constexpr ItemEntries kEntries[] = {{&DescribeAt<I>, &GetAt<I>, &SetAt<I>}...};
};

using Table = EntryTable<MakeIndexList<kEntryCapacity>::Type>;
static_assert(sizeof(Table::kEntries) / sizeof(Table::kEntries[0]) == kEntryCapacity);

ITEM_VALUE* Finish(C_ITEM* item, ITEM_VALUE* value) {
  // An item that set any other status keeps it. The change is made in the caller's record, whose
  // pointer is also the return value.
  if (value->Status == kStatusUnset) {
    value->Status = kStatusFailed;
    Trace("item %08X reported no status\n", item->ItemId());
  }
  return value;
}

}  // namespace

bool BindItemEntries(C_ITEM* item, ItemEntries* entries) {
  // When the table is full, neither the count nor *entries is changed.
  if (g_bound_count >= kEntryCapacity) return false;
  // The same index selects item and triple, so GetAt<5> serves the sixth item bound.
  g_bound_items[g_bound_count] = item;
  *entries = Table::kEntries[g_bound_count];
  ++g_bound_count;
  return true;
}

uint32_t BoundItemCount() { return g_bound_count; }

void DispatchDescribe(C_ITEM* item, ITEM_DESCRIPTOR* descriptor) { item->GetDescriptor(descriptor); }

ITEM_VALUE* DispatchGet(C_ITEM* item, ITEM_VALUE* value) {
  value->Status = kStatusUnset;
  item->GetItem(value);
  return Finish(item, value);
}

ITEM_VALUE* DispatchSet(C_ITEM* item, ITEM_VALUE* value) {
  value->Status = kStatusUnset;
  item->SetItem(value);
  return Finish(item, value);
}
