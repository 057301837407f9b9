// Time values of certificates, signing-time attributes and time-stamp tokens.
#include "firmware/crypto/pkcs7/Asn1Time.h"

// Converts a DER time element to seconds since 1970. Asn1ParseTime takes two or four year digits
// according to the tag, reads the other fields with ReadDigits, insists on a closing Z and
// range-checks the date before DaysFromCivil counts the days. ReadDigits has no bounds check of
// its own, so the length test must come before the first read.
static BOOLEAN ReadDigits(CONST UINT8* P, UINTN Count, UINT32* Value) {
  UINT32 Result = 0;
  for (UINTN I = 0; I < Count; I++) {
    if (P[I] < '0' || P[I] > '9') {
      return FALSE;
    }
    Result = Result * 10 + (UINT32)(P[I] - '0');
  }
  *Value = Result;
  return TRUE;
}

static BOOLEAN IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must already be 1 to 12, because it indexes the table; the caller tests it earlier in the
// same condition.
static UINT32 DaysInMonth(UINT32 Year, UINT32 Month) {
  static CONST UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (Month == 2 && IsLeapYear(Year)) ? 29 : kDays[Month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
static INT64 DaysFromCivil(INT64 Year, UINT32 Month, UINT32 Day) {
  // Years start in March here, which puts the leap day last. 1970-01-01 becomes year 1969 with day
  // of year 306, and era 4 then gives 584388 + 135080 - 719468 = 0.
  Year -= Month <= 2;
  INT64 Era = (Year >= 0 ? Year : Year - 399) / 400;
  INT64 YearOfEra = Year - Era * 400;
  INT64 DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

BOOLEAN Asn1ParseTime(CONST DER_ELEMENT* Element, INT64* Seconds) {
  CONST UINT8* P = Element->Value;
  UINTN Length = Element->Length;
  UINT32 Year;
  UINTN YearDigits;
  if (Element->Tag == DER_TAG_UTC_TIME) {
    if (Length != 13 || !ReadDigits(P, 2, &Year)) {
      return FALSE;
    }
    // 49 becomes 2049 and 50 becomes 1950.
    Year += (Year < 50) ? 2000 : 1900;
    YearDigits = 2;
  } else if (Element->Tag == DER_TAG_GENERALIZED_TIME) {
    if (Length < 15 || !ReadDigits(P, 4, &Year)) {
      return FALSE;
    }
    YearDigits = 4;
  } else {
    return FALSE;
  }
  UINT32 Month, Day, Hour, Minute, Second;
  CONST UINT8* F = P + YearDigits;
  if (!ReadDigits(F, 2, &Month) || !ReadDigits(F + 2, 2, &Day) || !ReadDigits(F + 4, 2, &Hour) ||
      !ReadDigits(F + 6, 2, &Minute) || !ReadDigits(F + 8, 2, &Second)) {
    return FALSE;
  }
  UINTN Rest = YearDigits + 10;
  if (Element->Tag == DER_TAG_GENERALIZED_TIME && Length > 15) {
    // ".f+" then "Z": at least one digit, the last one not zero.
    if (P[Rest] != '.' || Length < Rest + 3) {
      return FALSE;
    }
    // 20240101000000.25Z has Length 18 and Rest 14, which leaves 2 digits. The fraction is checked
    // but does not enter the result.
    UINTN FractionDigits = Length - Rest - 2;
    for (UINTN I = 0; I < FractionDigits; I++) {
      if (P[Rest + 1 + I] < '0' || P[Rest + 1 + I] > '9') {
        return FALSE;
      }
    }
    if (P[Length - 2] == '0') {
      return FALSE;
    }
    Rest = Length - 1;
  }
  if (Rest != Length - 1 || P[Rest] != 'Z') {
    return FALSE;
  }
  if (Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month) || Hour > 23 || Minute > 59 ||
      Second > 59) {
    return FALSE;
  }
  *Seconds = DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second;
  return TRUE;
}
