// The question table of "Setup" (SetupItemTable.cpp).
#pragma once

#include "firmware/setup_names/SetupItemTableProtocol.h"

#define SETUP_ITEM_COUNT 323
#define SETUP_VARIABLE_SIZE 363

// The first of SETUP_ITEM_COUNT entries, in offset order.
CONST SETUP_ITEM_ENTRY* SetupItemTable(VOID);
