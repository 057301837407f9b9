// The generic classes as initialiser rows see them. Constructor arguments in
// ItemArgs, per class:
//   C_CONST_ITEM        -
//   C_FIXED_ITEM        word[0] constant
//   C_CACHED_ITEM       -
//   C_CMOS_ITEM         word[0] index, word[1] shift, word[2] mask
//   C_VAR_ITEM          pointer[0] name (UTF-16), pointer[1] GUID, word[0] size, word[1] offset
//   C_AERIX_SETUP_ITEM, C_AUTODETECT_ITEM, C_OCMR_ITEM   word[0] size, word[1] offset
#pragma once

#include "plugin/core/ItemInit.h"

extern const ItemClass kConstItemClass;
extern const ItemClass kFixedItemClass;
extern const ItemClass kCachedItemClass;
extern const ItemClass kCmosItemClass;
extern const ItemClass kVarItemClass;
extern const ItemClass kAerixSetupItemClass;
extern const ItemClass kAutoDetectItemClass;
extern const ItemClass kOcmrItemClass;
