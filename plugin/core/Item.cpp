/*
 * Supplies the root behaviour that derived items override: value requests are answered as not
 * supported, raw reads give all ones and raw writes are dropped.
 */
#include "plugin/core/Item.h"

#include "plugin/core/Memory.h"

void C_ITEM::GetDescriptor(ITEM_DESCRIPTOR* out) { CopyBytes(out, &descriptor_, sizeof(descriptor_)); }

void C_ITEM::GetItem(ITEM_VALUE* value) { value->Status = kStatusNotSupported; }

void C_ITEM::SetItem(ITEM_VALUE* value) { value->Status = kStatusNotSupported; }

void C_ITEM::ReadRaw(DWORD* raw) { *raw = 0xFFFFFFFF; }

void C_ITEM::WriteRaw(DWORD raw) {}

void C_CONST_ITEM::GetItem(ITEM_VALUE* value) {
  // A negative Default is reported as its 32-bit two's complement, -1 as 0xFFFFFFFF.
  value->Value = static_cast<DWORD>(descriptor_.Default);
  value->Status = kStatusDone;
}

void C_FIXED_ITEM::GetItem(ITEM_VALUE* value) {
  value->Value = constant_;
  value->Status = kStatusDone;
}
