// The group lists whose families are not built yet. Each family replaces its
// list here with its own table when it lands.
#include "plugin/core/GroupLists.h"

constinit const InitList kGroup03List = {nullptr, nullptr, 0};
constinit const InitList kGroup0EList = {nullptr, nullptr, 0};
