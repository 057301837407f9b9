// OHCI host controller driver.
#include "firmware/usb_runtime/hc/UsbHc.h"

CONST HC_DRIVER_TABLE gOhciDriverTable = {USB_HC_OHCI, {0}, {}};
