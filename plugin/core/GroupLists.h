// The initialisation list of each group module, in load order:
//   1 group 0x00, 2 group 0x03, 3 group 0x04, 5 group 0x06, 7 group 0x0B,
//   8 group 0x0E, 11 group 0x13; positions 4, 6, 9, 10 and 12 are empty.
#pragma once

#include "plugin/core/ItemInit.h"

extern const InitList kGroup00List;
extern const InitList kGroup03List;
extern const InitList kGroup04List;
extern const InitList kGroup06List;
extern const InitList kGroup0BList;
extern const InitList kGroup0EList;
extern const InitList kGroup13List;
