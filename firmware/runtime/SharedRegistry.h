// The shared-data registry: installed by the first module that starts,
// found by the others. The first module also takes over the carried records
// of the HOB list.
#pragma once

#include "uefi/UefiBaseType.h"

VOID BindSharedRegistry();
