// EHCI host controller driver.
#include "firmware/usb_runtime/hc/UsbHc.h"

CONST HC_DRIVER_TABLE gEhciDriverTable = {USB_HC_EHCI, {0}, {}};
