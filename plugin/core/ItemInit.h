// Load-time construction of the catalogue. Each initialisation list is a
// table of rows; a row names the item's descriptor, its class and the
// class's constructor arguments, so a family adds items as data.
#pragma once

#include "plugin/core/Item.h"

// Constructor arguments after the descriptor, in the order each class's
// constructor takes them (see the class's Construct function).
struct ItemArgs {
  DWORD word[4];
  const void* pointer[2];
};

typedef C_ITEM* (*ItemConstructor)(void* at, const ITEM_DESCRIPTOR& descriptor, const ItemArgs& args);

// One item class as the initialiser sees it: how much arena it takes and
// how to construct it in place.
struct ItemClass {
  uint32_t size;
  ItemConstructor construct;
};

enum ItemInitKind : uint32_t {
  kRegisteredItem,    // traced, described and (unless internal) registered
  kUnregisteredItem,  // built only; other items reach it through its slot
};

struct ItemInit {
  ITEM_DESCRIPTOR descriptor;  // unregistered objects use ItemId alone
  const ItemClass* item_class;
  ItemArgs args;
  ItemInitKind kind;
};

// An ordered list of initialisers with one slot per row for the object it
// built (null when the arena was exhausted). An empty list has no rows.
struct InitList {
  const ItemInit* rows;
  C_ITEM** slots;
  uint32_t count;
};

// Runs one row: the per-item initialiser steps.
void RunInitialiser(const ItemInit& row, C_ITEM** slot);
void RunInitList(const InitList& list);

// The twelve lists in load order (positions 4, 6, 9, 10 and 12 are empty).
constexpr uint32_t kInitListCount = 12;
extern const InitList* const kInitLists[kInitListCount];
void RunAllInitLists();

// The object built for an item ID by any list, or null.
C_ITEM* FindBuiltItem(DWORD item_id);
