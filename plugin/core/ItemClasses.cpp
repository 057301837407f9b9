/*
 * Pairs the size of each generic item class with a function that constructs it in place, so that
 * table rows can choose a class by pointer. RunInitialiser allocates that many bytes from the
 * arena and then calls the function with the descriptor and the row's arguments. The functions
 * check neither, so the memory must be non-null and the arguments in the order the class expects.
 */
#include "plugin/core/ItemClasses.h"

#include "plugin/core/Arena.h"
#include "plugin/core/CachedItem.h"

namespace {

C_ITEM* ConstructConst(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_CONST_ITEM(d);
}
C_ITEM* ConstructFixed(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_FIXED_ITEM(d, a.word[0]);
}
C_ITEM* ConstructCached(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_CACHED_ITEM(d);
}
C_ITEM* ConstructCmos(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  // The casts keep the low eight bits, so an index of 0x147 would silently become 0x47.
  return new (at, kInArena) C_CMOS_ITEM(d, static_cast<uint8_t>(a.word[0]), static_cast<uint8_t>(a.word[1]),
                                        static_cast<uint8_t>(a.word[2]));
}
C_ITEM* ConstructVar(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  // The pointers arrive untyped, so the compiler cannot notice a row that swaps name and GUID.
  return new (at, kInArena) C_VAR_ITEM(d, static_cast<const char16_t*>(a.pointer[0]),
                                       static_cast<const uint8_t*>(a.pointer[1]), a.word[0], a.word[1]);
}
C_ITEM* ConstructAerixSetup(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_AERIX_SETUP_ITEM(d, a.word[0], a.word[1]);
}
C_ITEM* ConstructAutoDetect(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_AUTODETECT_ITEM(d, a.word[0], a.word[1]);
}
C_ITEM* ConstructOcmr(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_OCMR_ITEM(d, a.word[0], a.word[1]);
}

}  // namespace

// Size and function must name the same class; too small a size would let the constructor write
// past its allocation.
constinit const ItemClass kConstItemClass = {sizeof(C_CONST_ITEM), &ConstructConst};
constinit const ItemClass kFixedItemClass = {sizeof(C_FIXED_ITEM), &ConstructFixed};
constinit const ItemClass kCachedItemClass = {sizeof(C_CACHED_ITEM), &ConstructCached};
constinit const ItemClass kCmosItemClass = {sizeof(C_CMOS_ITEM), &ConstructCmos};
constinit const ItemClass kVarItemClass = {sizeof(C_VAR_ITEM), &ConstructVar};
constinit const ItemClass kAerixSetupItemClass = {sizeof(C_AERIX_SETUP_ITEM), &ConstructAerixSetup};
constinit const ItemClass kAutoDetectItemClass = {sizeof(C_AUTODETECT_ITEM), &ConstructAutoDetect};
constinit const ItemClass kOcmrItemClass = {sizeof(C_OCMR_ITEM), &ConstructOcmr};
