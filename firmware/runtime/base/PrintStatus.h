// Status names of the main formatter's r directive (internal to firmware_base).
#pragma once

#include "uefi/UefiBaseType.h"

namespace print_detail {

// Words for warnings 0..5 and for errors whose low 63 bits are 1..33;
// null for every other value (printed as eight hex digits instead).
const CHAR8* MainStatusText(EFI_STATUS Status);

}  // namespace print_detail
