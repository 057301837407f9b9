// The progress callback a caller of the update library names by its
// progress context: VEKIO's SEG32_CALLBACK calls it with each record.
#pragma once

#include "os/include/Vekio.h"

typedef void(WINAPI* VEKIO_PROGRESS)(const ProgressRecord* record);
