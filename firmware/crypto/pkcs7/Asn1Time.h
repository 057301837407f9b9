// UTCTime / GeneralizedTime values as seconds since 1970-01-01 00:00:00 UTC (negative before).
#pragma once

#include "firmware/crypto/Der.h"

// Accepted value layouts (DER, UTC only):
//   UTCTime          YYMMDDHHMMSSZ            (13 characters; YY < 50 is 20YY, else 19YY)
//   GeneralizedTime  YYYYMMDDHHMMSS[.f+]Z     (fraction optional, no trailing zero digit)
// Every field is range-checked (month, day of that month, hour, minute, second).
BOOLEAN Asn1ParseTime(CONST DER_ELEMENT* Element, INT64* Seconds);
