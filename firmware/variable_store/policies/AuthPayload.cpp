// Parsers of authenticated write descriptors and signature lists (layouts in
// AuthPayload.h). Every length is checked against what is left before it is
// used; nothing reads past Data + Size.
#include "firmware/variable_store/policies/AuthPayload.h"

#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/variable_store/store/StoreBytes.h"

// Turns the raw bytes in front of an authenticated write, and the signature lists of key
// variables, into checked views and plain answers for the write code. The two descriptor parsers
// copy nothing: their views point into the caller's buffer and live only as long as it does.
// Signature lists are handled in two steps: CheckSignatureLists judges new data strictly, while
// the walk reads entries one by one and tolerates more. Both rest on ListAt for the bounds of each
// list. SignatureListsWithoutDuplicates uses the walk to build the lists an append has to add.
CONST EFI_GUID gCertX509Guid = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
CONST EFI_GUID gCertSha256Guid = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

CONST EFI_GUID gCertTypePkcs7Guid = {0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
CONST EFI_GUID gCertTypeRsa2048Sha256Guid = {0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
CONST EFI_GUID gAuthHashSha256Guid = {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};

namespace {

// Signature types a key variable may hold and the size of their signatures
// (after the owner GUID); 0 = variable (a DER certificate).
struct SIGNATURE_TYPE {
  EFI_GUID Type;
  UINT32 Size;
};
// A type that is not in this table makes CheckSignatureLists refuse the whole data. Size 0 also
// selects the entries handed to the certificate callback. The + 16 of the X509_SHA rows is the
// EFI_TIME of revocation that follows the digest.
CONST SIGNATURE_TYPE kSignatureTypes[] = {
    {{0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}}, 32 + 16},  // X509_SHA256
    {{0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}}, 48 + 16},  // X509_SHA384
    {{0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}}, 64 + 16},  // X509_SHA512
    {{0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}}, 32},       // SHA256
    {{0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}}, 0},        // X509
    {{0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}}, 256},      // RSA2048
    {{0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}}, 256},      // RSA2048_SHA256
    {{0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}}, 256},      // RSA2048_SHA1
    {{0x452E8CED, 0xDFFF, 0x4B8C, {0xAE, 0x01, 0x51, 0x18, 0x86, 0x2E, 0x68, 0x2C}}, 1},        // EXTERNAL_MANAGEMENT
};

CONST SIGNATURE_TYPE* TypeOf(CONST UINT8* Guid) {
  for (CONST SIGNATURE_TYPE& T : kSignatureTypes)
    if (CompareMem(&T.Type, Guid, sizeof(EFI_GUID)) == 0) return &T;
  return nullptr;
}

// The list at Offset when its header fits and its size stays inside Size.
BOOLEAN ListAt(CONST UINT8* Data, UINTN Size, UINTN Offset, UINT32* ListSize, UINT32* HeaderSize, UINT32* EntrySize) {
  // Offset must not exceed Size, or the subtraction wraps; callers keep this by advancing only by
  // a ListSize accepted here. With Size 0 this returns before Data is touched, so a null Data is
  // fine then.
  if (Size - Offset < SIGNATURE_LIST_HEADER_SIZE) return FALSE;
  CONST UINT8* L = Data + Offset;
  *ListSize = StoreRead32(L + 16);
  *HeaderSize = StoreRead32(L + 20);
  *EntrySize = StoreRead32(L + 24);
  // The lower bound also guarantees progress: a ListSize of 0 would keep the callers' loops on the
  // same list forever.
  return *ListSize >= SIGNATURE_LIST_HEADER_SIZE && *ListSize <= Size - Offset;
}

BOOLEAN IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

UINT32 DaysInMonth(UINT32 Year, UINT32 Month) {
  static CONST UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1..12, since it indexes the table; AuthTimeToCount tests the month before it
  // calls this.
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Whole includes the owner GUID, so the same signature under another owner counts as a different
// entry.
BOOLEAN SameEntry(CONST SIGNATURE_ENTRY* A, CONST SIGNATURE_ENTRY* B) {
  return A->WholeSize == B->WholeSize && CompareMem(A->Type, B->Type, sizeof(EFI_GUID)) == 0 &&
         CompareMem(A->Whole, B->Whole, A->WholeSize) == 0;
}

// Searches the entries that start before Stop, or all of them when Stop is null. Stop must point
// into Data: entries come in address order, so the pointer comparison ends the search at the entry
// being tested.
BOOLEAN Contains(CONST UINT8* Data, UINTN Size, CONST SIGNATURE_ENTRY* Wanted, CONST UINT8* Stop) {
  SIGNATURE_WALK Walk;
  SIGNATURE_ENTRY E;
  SignatureWalkStart(&Walk, Data, Size);
  while (SignatureWalkNext(&Walk, &E) && (Stop == nullptr || E.Whole < Stop))
    if (SameEntry(&E, Wanted)) return TRUE;
  return FALSE;
}

}  // namespace

EFI_STATUS ParseTimeAuth(CONST UINT8* Data, UINTN Size, AUTH2_VIEW* View) {
  if (Data == nullptr || Size < AUTH2_MIN_SIZE) return EFI_SECURITY_VIOLATION;
  CONST UINT8* Cert = Data + AUTH2_CERT_OFFSET;
  const UINT32 Length = StoreRead32(Cert);
  // Size is at least 40 here, so the subtraction cannot wrap. For Size 100, Length may be 24 to
  // 84; 84 leaves an empty payload, which is accepted.
  if (Length < AUTH_CERT_HEADER_SIZE || Length > Size - AUTH2_CERT_OFFSET) return EFI_SECURITY_VIOLATION;
  if (StoreRead16(Cert + 4) != WIN_CERT_REVISION || StoreRead16(Cert + 6) != WIN_CERT_TYPE_EFI_GUID ||
      CompareMem(Cert + 8, &gCertTypePkcs7Guid, sizeof(EFI_GUID)) != 0)
    return EFI_SECURITY_VIOLATION;
  View->Time = Data;
  View->Cert = Cert + AUTH_CERT_HEADER_SIZE;
  View->CertSize = Length - AUTH_CERT_HEADER_SIZE;
  View->Payload = Data + AUTH2_CERT_OFFSET + Length;
  View->PayloadSize = Size - AUTH2_CERT_OFFSET - Length;
  return EFI_SUCCESS;
}

EFI_STATUS ParseCounterAuth(CONST UINT8* Data, UINTN Size, AUTH1_VIEW* View) {
  if (Data == nullptr || Size < AUTH1_SIZE) return EFI_SECURITY_VIOLATION;
  if (StoreRead32(Data + 8) != AUTH1_CERT_LENGTH || StoreRead16(Data + 12) != WIN_CERT_REVISION ||
      StoreRead16(Data + 14) != WIN_CERT_TYPE_EFI_GUID ||
      CompareMem(Data + 16, &gCertTypeRsa2048Sha256Guid, sizeof(EFI_GUID)) != 0 ||
      CompareMem(Data + 32, &gAuthHashSha256Guid, sizeof(EFI_GUID)) != 0)
    return EFI_SECURITY_VIOLATION;
  View->Count = StoreRead64(Data);
  View->CountBytes = Data;
  View->PublicKey = Data + AUTH1_KEY_OFFSET;
  View->Signature = Data + AUTH1_SIGNATURE_OFFSET;
  View->Payload = Data + AUTH1_SIZE;
  View->PayloadSize = Size - AUTH1_SIZE;
  return EFI_SUCCESS;
}

// Ignores bytes 7 to 15, which AuthTimeExtrasZero covers. Count is left unwritten on failure.
// Example: 2000-03-01 00:00:00 gives 36524 days for 1900..1999 (1900 is no leap year) plus 31 +
// 29, so 36584 days or 3160857600 seconds.
BOOLEAN AuthTimeToCount(CONST UINT8* Time, UINT64* Count) {
  const UINT32 Year = StoreRead16(Time), Month = Time[2], Day = Time[3], Hour = Time[4], Minute = Time[5],
               Second = Time[6];
  if (Year < 1900 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month) ||
      Hour > 23 || Minute > 59 || Second > 59)
    return FALSE;
  UINT64 Days = 0;
  for (UINT32 Y = 1900; Y < Year; ++Y) Days += IsLeapYear(Y) ? 366 : 365;
  for (UINT32 M = 1; M < Month; ++M) Days += DaysInMonth(Year, M);
  Days += Day - 1;
  *Count = ((Days * 24 + Hour) * 60 + Minute) * 60 + Second;
  return TRUE;
}

// An all-zero time fails AuthTimeToCount because its year is 0; TimeBasedWrite uses this test to
// still accept it for appends.
BOOLEAN AuthTimeIsZero(CONST UINT8* Time) {
  for (UINTN I = 0; I < sizeof(EFI_TIME); ++I)
    if (Time[I] != 0) return FALSE;
  return TRUE;
}

BOOLEAN AuthTimeExtrasZero(CONST UINT8* Time) {
  // Pad1 at 7, Nanosecond at 8..11, TimeZone at 12..13, Daylight at 14, Pad2 at 15.
  for (UINTN I = 7; I < sizeof(EFI_TIME); ++I)
    if (Time[I] != 0) return FALSE;
  return TRUE;
}

// Empty data passes with a count of 0. Lists is written only on success.
EFI_STATUS CheckSignatureLists(CONST UINT8* Data, UINTN Size, UINTN* Lists, AUTH_CERT_CHECK CheckCert,
                               VOID* Context) {
  if (Size > SIGNATURE_LISTS_MAX) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  for (UINTN Offset = 0; Offset < Size; ++Count) {
    UINT32 ListSize, HeaderSize, EntrySize;
    if (!ListAt(Data, Size, Offset, &ListSize, &HeaderSize, &EntrySize)) return EFI_INVALID_PARAMETER;
    CONST SIGNATURE_TYPE* Type = TypeOf(Data + Offset);
    // EntrySize is tested before the modulo, which also rules out a division by zero. Two SHA256
    // entries of 16 + 32 bytes need a ListSize of 28 + 2 * 48 = 124.
    if (Type == nullptr || ListSize <= SIGNATURE_LIST_HEADER_SIZE + SIGNATURE_OWNER_SIZE || HeaderSize != 0 ||
        EntrySize <= SIGNATURE_OWNER_SIZE || (ListSize - SIGNATURE_LIST_HEADER_SIZE) % EntrySize != 0)
      return EFI_INVALID_PARAMETER;
    if (Type->Size != 0 && EntrySize != SIGNATURE_OWNER_SIZE + Type->Size) return EFI_INVALID_PARAMETER;
    // Certificates have no fixed length, so each one is given to the callback instead; a null
    // CheckCert skips that. The modulo test above makes the loop end exactly at ListSize.
    if (Type->Size == 0) {
      for (UINTN At = SIGNATURE_LIST_HEADER_SIZE; At < ListSize; At += EntrySize)
        if (CheckCert != nullptr &&
            !CheckCert(Data + Offset + At + SIGNATURE_OWNER_SIZE, EntrySize - SIGNATURE_OWNER_SIZE, Context))
          return EFI_INVALID_PARAMETER;
    }
    Offset += ListSize;
  }
  if (Lists != nullptr) *Lists = Count;
  return EFI_SUCCESS;
}

VOID SignatureWalkStart(SIGNATURE_WALK* Walk, CONST UINT8* Data, UINTN Size) {
  Walk->Data = Data;
  Walk->Size = Data == nullptr ? 0 : Size;
  Walk->List = 0;
  Walk->Entry = 0;
}

// Returns the next entry, moving on through lists that have none left. FALSE means the end or a
// list that cannot be walked; entries after such a list are not reached. Unlike
// CheckSignatureLists, it skips over a nonzero header and accepts unknown types.
BOOLEAN SignatureWalkNext(SIGNATURE_WALK* Walk, SIGNATURE_ENTRY* Entry) {
  for (;;) {
    UINT32 ListSize, HeaderSize, EntrySize;
    if (!ListAt(Walk->Data, Walk->Size, Walk->List, &ListSize, &HeaderSize, &EntrySize)) return FALSE;
    if (HeaderSize > ListSize - SIGNATURE_LIST_HEADER_SIZE || EntrySize <= SIGNATURE_OWNER_SIZE) return FALSE;
    const UINTN First = SIGNATURE_LIST_HEADER_SIZE + HeaderSize;
    // Entry is 0 on entering a list, so this moves it past the list header; later calls leave it
    // alone.
    if (Walk->Entry < First) Walk->Entry = First;
    if (Walk->Entry <= ListSize && ListSize - Walk->Entry >= EntrySize) {
      CONST UINT8* At = Walk->Data + Walk->List + Walk->Entry;
      Entry->Type = Walk->Data + Walk->List;
      Entry->Whole = At;
      Entry->WholeSize = EntrySize;
      Entry->Signature = At + SIGNATURE_OWNER_SIZE;
      Entry->SignatureSize = EntrySize - SIGNATURE_OWNER_SIZE;
      Walk->Entry += EntrySize;
      return TRUE;
    }
    // Leftover bytes too short for an entry are skipped with the list.
    Walk->List += ListSize;
    Walk->Entry = 0;
  }
}

// Out must not overlap Old or New, because both are searched again for each entry. When the result
// is AUTH_LISTS_TOO_LARGE, Out may already hold part of the lists.
UINTN SignatureListsWithoutDuplicates(CONST UINT8* Old, UINTN OldSize, CONST UINT8* New, UINTN NewSize, UINT8* Out,
                                      UINTN Capacity) {
  UINTN Written = 0;
  UINT8* OpenList = nullptr;  // the list being written in Out
  SIGNATURE_WALK Walk;
  SIGNATURE_ENTRY E;
  SignatureWalkStart(&Walk, New, NewSize);
  while (SignatureWalkNext(&Walk, &E)) {
    // Passing E.Whole as the stop keeps the first of several equal entries in New and drops the
    // later ones.
    if (Contains(Old, OldSize, &E, nullptr) || Contains(New, NewSize, &E, E.Whole)) continue;
    // Same type and size as the list being written: one more entry; else a new list.
    if (OpenList == nullptr || CompareMem(OpenList, E.Type, sizeof(EFI_GUID)) != 0 ||
        StoreRead32(OpenList + 24) != E.WholeSize) {
      if (Capacity - Written < SIGNATURE_LIST_HEADER_SIZE) return AUTH_LISTS_TOO_LARGE;
      OpenList = Out + Written;
      CopyMem(OpenList, E.Type, sizeof(EFI_GUID));
      // The size starts at the bare header and grows with each entry, so three SHA256 entries end
      // at 28 + 3 * 48 = 172. Neighbouring lists of the same type and entry size merge into one.
      StoreWrite32(OpenList + 16, SIGNATURE_LIST_HEADER_SIZE);
      StoreWrite32(OpenList + 20, 0);
      StoreWrite32(OpenList + 24, (UINT32)E.WholeSize);
      Written += SIGNATURE_LIST_HEADER_SIZE;
    }
    if (Capacity - Written < E.WholeSize) return AUTH_LISTS_TOO_LARGE;
    CopyMem(Out + Written, E.Whole, E.WholeSize);
    Written += E.WholeSize;
    StoreWrite32(OpenList + 16, StoreRead32(OpenList + 16) + (UINT32)E.WholeSize);
  }
  return Written;
}
