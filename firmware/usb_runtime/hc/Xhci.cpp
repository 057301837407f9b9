// XHCI host controller driver.
#include "firmware/usb_runtime/hc/UsbHc.h"

CONST HC_DRIVER_TABLE gXhciDriverTable = {USB_HC_XHCI, {0}, {}};
