// The host framework's one export the plug-in imports. It takes the item's
// describe, get and set entry points, in that order; its result is ignored.
#pragma once

#include "os/include/WinApi.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI Register(void* describe, void* get, void* set);

#ifdef __cplusplus
}
#endif
