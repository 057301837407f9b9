// Run-time choice of the instruction-set paths of the crypto core. Each fast path is used only
// when its switch is on: the module sets the switches from CPUID through the runtime, host tests
// and benchmarks from the CPU they run on. (The SHA extensions switch is HashUseShaExtensions.)
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Big-number rows with MULX/ADCX/ADOX (BMI2 and ADX, CPUID leaf 7 EBX bits 8 and 19).
VOID RsaUseMulxAdx(BOOLEAN Enable);
