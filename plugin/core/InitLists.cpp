/*
 * Fixes the order in which the group lists are built and searched, so moving an entry changes
 * which objects a constructor can find.
 */
#include "plugin/core/GroupLists.h"

namespace {
// The zero count keeps the loops from touching the null pointers.
constinit const InitList kEmptyList = {nullptr, nullptr, 0};
}  // namespace

constinit const InitList* const kInitLists[kInitListCount] = {
    &kGroup00List, &kGroup03List, &kGroup04List, &kEmptyList, &kGroup06List, &kEmptyList,
    &kGroup0BList, &kGroup0EList, &kEmptyList,   &kEmptyList, &kGroup13List, &kEmptyList,
};
