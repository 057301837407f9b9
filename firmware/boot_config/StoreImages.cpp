// Finding the store images in flash and rewriting a stored default in them.
//
// Caution: this file handles flash contents, which may be anything: every
// header is read into SMRAM and checked against the volume, the file and
// the section it claims to lie in before its fields are used.
#include "firmware/boot_config/StoreImages.h"

#include "firmware/boot_config/Defaults.h"
#include "firmware/boot_config/Variables.h"
#include "firmware/variable_store/store/VarStore.h"
#include "uefi/PlatformFlash.h"

STORE_IMAGE gStoreImages[STORE_IMAGE_PLACES];

namespace {

constexpr UINT64 kPlaceBase[STORE_IMAGE_PLACES] = {0xFFE00000, 0xFFBE0000, 0xFFC00000};
constexpr UINTN kPlaceSize[STORE_IMAGE_PLACES] = {0x200000, VARIABLE_AREA_SIZE, 0x200000};
constexpr UINT64 kNvBackupBase = 0xFFBC0000;
// No store image is larger than a variable area.
constexpr UINTN kImageMax = VARIABLE_AREA_SIZE;
constexpr UINTN kBlockSize = 0x1000;
// An item (at most 4 bytes) lies in at most two blocks; their SMM pages are
// taken at the first rewrite and kept.
constexpr UINTN kBlockPagesSize = 2 * kBlockSize;
UINT8* gBlockPages = nullptr;

// AF516361-B4C5-436E-A7E3-A149A31B1461 and CEF5B9A3-476D-497F-9FDC-E98143E0422C
constexpr EFI_GUID kImageFileNames[] = {
    {0xAF516361, 0xB4C5, 0x436E, {0xA7, 0xE3, 0xA1, 0x49, 0xA3, 0x1B, 0x14, 0x61}},
    {0xCEF5B9A3, 0x476D, 0x497F, {0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C}},
};

constexpr UINT8 kFileTypeRaw = 0x01;
constexpr UINT8 kFileTypeFreeForm = 0x02;
constexpr UINT8 kSectionTypeRaw = 0x19;
constexpr UINT8 kFileLargeAttribute = 0x01;

PLATFORM_FLASH_PROTOCOL* Flash() { return static_cast<PLATFORM_FLASH_PROTOCOL*>(gBootConfig.FlashProtocol); }

UINT32 Read24(CONST UINT8* P) { return P[0] | (UINT32)P[1] << 8 | (UINT32)P[2] << 16; }
UINT32 Read32(CONST UINT8* P) { return Read24(P) | (UINT32)P[3] << 24; }
UINT64 Read64(CONST UINT8* P) { return Read32(P) | (UINT64)Read32(P + 4) << 32; }

BOOLEAN IsImageFileName(CONST UINT8* Name) {
  for (CONST EFI_GUID& Want : kImageFileNames)
    if (CompareMem(Name, &Want, sizeof Want) == 0) return TRUE;
  return FALSE;
}

// The data of a matching file whose header (HeaderSize bytes) and whole
// extent [File, File + FileSize) lie in the volume.
//   raw file (0x01):       the file data
//   free-form file (0x02): a raw section (0x19) first; its data
//     section header: 0 Size (3 bytes), 3 Type; Size 0xFFFFFF: the 32-bit
//     size at 4, header 8 bytes
EFI_STATUS ImageOfFile(UINT64 File, UINT64 FileSize, UINTN HeaderSize, UINT8 Type, STORE_IMAGE* Image) {
  UINT64 Data = File + HeaderSize, DataSize = FileSize - HeaderSize;
  if (Type == kFileTypeFreeForm) {
    UINT8 Section[8];
    if (DataSize < 4 || EFI_ERROR(Flash()->Read(Data, 4, Section))) return EFI_NOT_READY;
    UINT64 SectionSize = Read24(Section), SectionHeader = 4;
    if (SectionSize == 0xFFFFFF) {
      if (DataSize < 8 || EFI_ERROR(Flash()->Read(Data, 8, Section))) return EFI_NOT_READY;
      SectionSize = Read32(Section + 4);
      SectionHeader = 8;
    }
    if (Section[3] != kSectionTypeRaw || SectionSize < SectionHeader || SectionSize > DataSize) return EFI_NOT_READY;
    Data += SectionHeader;
    DataSize = SectionSize - SectionHeader;
  } else if (Type != kFileTypeRaw) {
    return EFI_NOT_READY;
  }
  Image->Found = TRUE;
  Image->Address = Data;
  Image->Size = (UINTN)DataSize;
  return EFI_SUCCESS;
}

// Finds the default of Variable in the record area Image (records from
// RecordsOffset): "StdDefaults" is a record area of its own, and the
// variable's last version inside it holds the default. *At: offset of the
// Length bytes at Offset of that data, from Image.
BOOLEAN FindByName(NVRAM_STORE* Store, CONST CHAR16* Name, CONST EFI_GUID* Guid, NVAR_VIEW* Last) {
  for (UINT8* R = StoreNextVariable(Store, nullptr); R != nullptr; R = StoreNextVariable(Store, R)) {
    NVAR_VIEW First;
    if (!RecordView(Store, R, &First) || !RecordNameEquals(&First, Name)) continue;
    if (Guid != nullptr && (First.Guid == nullptr || CompareMem(First.Guid, Guid, sizeof *Guid) != 0)) continue;
    return RecordView(Store, RecordLastVersion(Store, R), Last);
  }
  return FALSE;
}

EFI_STATUS LocateDefault(UINT8* Image, UINTN Size, UINTN RecordsOffset, CONST CHAR16* Variable, UINT64 Offset,
                         UINT64 Length, UINTN* At) {
  NVRAM_STORE Area;
  StoreInit(&Area, Image, Size, RecordsOffset, STORE_PROP_NON_VOLATILE, nullptr, nullptr);
  NVAR_VIEW Defaults, Item;
  if (!FindByName(&Area, u"StdDefaults", &gBootConfigDefaultsGuid, &Defaults)) return EFI_NOT_FOUND;
  NVRAM_STORE Nested;
  StoreInit(&Nested, Defaults.Data, Defaults.DataSize, 0, STORE_PROP_DEFAULTS | STORE_PROP_NON_VOLATILE, nullptr, nullptr);
  if (!FindByName(&Nested, Variable, nullptr, &Item)) return EFI_NOT_FOUND;
  if (Offset > Item.DataSize || Length > Item.DataSize - Offset) return EFI_VOLUME_CORRUPTED;  // shorter than its layout
  *At = (UINTN)(Item.Data - Image) + (UINTN)Offset;
  return EFI_SUCCESS;
}

// A volume image: the 4 KiB blocks that hold the bytes are read into SMM
// pages, patched and erased-and-written back with writes enabled around it.
// Nothing is written when the bytes are already there.
EFI_STATUS RewriteInVolume(CONST STORE_IMAGE* Image, CONST CHAR16* Variable, UINT64 Offset, UINT64 Length,
                           CONST UINT8* Value) {
  if (Image->Size > kImageMax) return EFI_BAD_BUFFER_SIZE;
  UINT8* Copy = static_cast<UINT8*>(AllocatePool(Image->Size == 0 ? 1 : Image->Size));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Flash()->Read(Image->Address, Image->Size, Copy);
  UINTN At = 0;
  if (!EFI_ERROR(Status)) Status = LocateDefault(Copy, Image->Size, 0, Variable, Offset, Length, &At);
  const BOOLEAN Same = !EFI_ERROR(Status) && CompareMem(Copy + At, Value, Length) == 0;
  FreePool(Copy);
  if (EFI_ERROR(Status) || Same) return Status;

  const UINT64 Target = Image->Address + At;
  const UINT64 First = Target & ~(UINT64)(kBlockSize - 1);
  const UINTN Span = (UINTN)(((Target + Length + kBlockSize - 1) & ~(UINT64)(kBlockSize - 1)) - First);
  if (Span > kBlockPagesSize) return EFI_BAD_BUFFER_SIZE;
  if (gBlockPages == nullptr) gBlockPages = static_cast<UINT8*>(AllocatePages(kBlockPagesSize));
  UINT8* Blocks = gBlockPages;
  if (Blocks == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Flash()->Read(First, Span, Blocks);
  if (!EFI_ERROR(Status)) {
    CopyMem(Blocks + (Target - First), Value, Length);
    Status = Flash()->DeviceWriteEnable();
    if (!EFI_ERROR(Status)) {
      Status = Flash()->Update(First, Span, Blocks);
      Flash()->DeviceWriteDisable();
    }
  }
  return Status;
}

// The NV area belongs to the variable store, which mirrors it in SMRAM and
// keeps a second area to move to: the area in use is read, patched in SMRAM
// and handed to the store's area commit, which writes it into the other area
// before it gives up the old one (a power cut leaves one of the two whole).
EFI_STATUS RewriteInVariableArea(CONST CHAR16* Variable, UINT64 Offset, UINT64 Length, CONST UINT8* Value) {
  UINT8* Area = nullptr;
  UINTN RecordsOffset = 0;
  EFI_STATUS Status = ReadVariableArea(&Area, &RecordsOffset);
  if (EFI_ERROR(Status)) return Status;
  UINTN At = 0;
  Status = LocateDefault(Area, VARIABLE_AREA_SIZE, RecordsOffset, Variable, Offset, Length, &At);
  if (!EFI_ERROR(Status) && CompareMem(Area + At, Value, Length) != 0) {
    CopyMem(Area + At, Value, Length);
    Status = CommitVariableArea(Area, VARIABLE_AREA_SIZE);
  }
  FreePool(Area);
  return Status;
}

}  // namespace

// Firmware volume header (72 bytes; data offset D after an extended header,
// see FvDataOffset): FvLength at 32 bounds the walk (at most RegionSize).
// File header at D, then every 8 bytes aligned from the volume start:
//   0 Name GUID   16 IntegrityCheck (2)   18 Type   19 Attributes
//   20 Size (3 bytes, header included)     23 State (0xFF: erased, the end)
//   Attributes bit 0x01 with a Size of 0 (large file): the 64-bit size at
//   24, header 32 bytes. (An erased attributes byte, as the variable store
//   leaves it, has the bit set with a real Size.)
// A Size of 0xFFFFFF (without the large bit) ends the walk, as does a file
// smaller than its header or reaching past the volume.
EFI_STATUS FindStoreImage(UINT64 Base, UINTN RegionSize, STORE_IMAGE* Image) {
  Image->Found = FALSE;
  if (Flash() == nullptr || RegionSize < 256) return EFI_NOT_FOUND;
  UINT8 Header[256];
  if (EFI_ERROR(Flash()->Read(Base, sizeof Header, Header))) return EFI_NOT_FOUND;
  const UINTN D = FvDataOffset(Header, sizeof Header);
  const UINT64 Length = Read64(Header + 32);
  if (D == 0 || Length > RegionSize || Length < D) return EFI_NOT_FOUND;
  for (UINT64 At = D; At + 24 <= Length; At = (At + 7) & ~(UINT64)7) {
    UINT8 File[32];
    if (EFI_ERROR(Flash()->Read(Base + At, 24, File)) || File[23] == 0xFF) break;
    UINT64 Size = Read24(File + 20);
    UINTN HeaderSize = 24;
    if ((File[19] & kFileLargeAttribute) != 0 && Size == 0) {
      if (At + 32 > Length || EFI_ERROR(Flash()->Read(Base + At, 32, File))) break;
      Size = Read64(File + 24);
      HeaderSize = 32;
    } else if (Size == 0xFFFFFF) {
      break;
    }
    if (Size < HeaderSize || Size > Length - At) break;
    if (IsImageFileName(File)) return ImageOfFile(Base + At, Size, HeaderSize, File[18], Image);
    At += Size;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindStoreImages(VOID) {
  for (UINTN Place = 0; Place < STORE_IMAGE_PLACES; ++Place) {
    gStoreImages[Place].Found = FALSE;
    if (Place == 2 && !gStoreImages[1].Found) continue;
    FindStoreImage(kPlaceBase[Place], kPlaceSize[Place], &gStoreImages[Place]);
    // The variable store moves between its two areas: after its first
    // start or a reclaim the area in use may be the backup.
    if (Place == 1 && !gStoreImages[1].Found) FindStoreImage(kNvBackupBase, VARIABLE_AREA_SIZE, &gStoreImages[1]);
  }
  return StoreImagesFound() ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN StoreImagesFound(VOID) { return gStoreImages[0].Found || gStoreImages[1].Found; }

EFI_STATUS RewriteStoredDefault(CONST CHAR16* Variable, UINT64 Offset, UINT64 Length, CONST UINT8* Value) {
  if (Flash() == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_SUCCESS;
  if (gStoreImages[0].Found) Status = RewriteInVolume(&gStoreImages[0], Variable, Offset, Length, Value);
  if (EFI_ERROR(Status)) return Status;
  if (gStoreImages[1].Found) Status = RewriteInVariableArea(Variable, Offset, Length, Value);
  if (EFI_ERROR(Status)) return Status;
  if (gStoreImages[2].Found) RewriteInVolume(&gStoreImages[2], Variable, Offset, Length, Value);
  UpdateCachedDefault(Variable, Offset, Length, Value);
  return EFI_SUCCESS;
}
