// The crypto working arena (layout in CryptoArena.h).
#include "firmware/crypto/CryptoArena.h"

namespace {

constexpr UINTN kUnit = 128;
constexpr UINTN kMaxUnits = 255;  // fewer than 256 units per block

// The 40-byte head at the start of the block.
struct ArenaHead {
  UINT64 Base;
  UINT64 Size;
  UINT64 TableTop;  // lowest descriptor in use (the table grows down from TableEnd)
  UINT64 TableEnd;  // end of the block: first byte after the last descriptor slot
  UINT64 HighWater; // highest data offset reached since init
};
static_assert(sizeof(ArenaHead) == 40, "arena head is 40 bytes");

// One 16-byte block descriptor.
struct BlockDescriptor {
  UINT64 Offset;  // from the arena base; 0 marks an unused slot
  UINT16 Units;
  UINT8 InUse;
  UINT8 Reserved[5];
};
static_assert(sizeof(BlockDescriptor) == 16, "block descriptor is 16 bytes");

// The data area starts on a unit boundary after the head.
constexpr UINTN kDataStart = kUnit;

ArenaHead* gArena = nullptr;

// Volatile stores so that clearing freed data is never optimised away; whole words where aligned.
void Clear(UINT8* Bytes, UINTN Size) {
  UINTN I = 0;
  if ((reinterpret_cast<UINTN>(Bytes) & 7) == 0) {
    volatile UINT64* Words = reinterpret_cast<volatile UINT64*>(Bytes);
    for (; I + 8 <= Size; I += 8) Words[I / 8] = 0;
  }
  volatile UINT8* P = Bytes;
  for (; I < Size; ++I) P[I] = 0;
}

UINT8* BasePointer() { return reinterpret_cast<UINT8*>(gArena->Base); }

BlockDescriptor* TableBegin() { return reinterpret_cast<BlockDescriptor*>(BasePointer() + gArena->TableTop); }
BlockDescriptor* TableLimit() { return reinterpret_cast<BlockDescriptor*>(BasePointer() + gArena->TableEnd); }

// Data grows in creation order, so the newest descriptor (lowest address) ends the data area.
UINTN DataTop() {
  if (gArena->TableTop == gArena->TableEnd) return kDataStart;
  BlockDescriptor* Newest = TableBegin();
  return Newest->Offset + Newest->Units * kUnit;
}

}  // namespace

VOID CryptoArenaInit(VOID* Block, UINTN Size) {
  gArena = nullptr;
  if (Block == nullptr || Size < kDataStart + kUnit + sizeof(BlockDescriptor)) return;
  Size &= ~(UINTN)(sizeof(BlockDescriptor) - 1);
  Clear(static_cast<UINT8*>(Block), Size);
  gArena = static_cast<ArenaHead*>(Block);
  gArena->Base = reinterpret_cast<UINT64>(Block);
  gArena->Size = Size;
  gArena->TableEnd = Size;
  gArena->TableTop = Size;
  gArena->HighWater = kDataStart;
}

BOOLEAN CryptoArenaReady(VOID) { return gArena != nullptr ? TRUE : FALSE; }

VOID* CryptoArenaAlloc(UINTN Size) {
  if (gArena == nullptr || Size == 0) return nullptr;
  UINTN Units = (Size + kUnit - 1) / kUnit;
  if (Size > kMaxUnits * kUnit) return nullptr;

  // A freed block serves the next request that fits in it (first fit, oldest first).
  for (BlockDescriptor* D = TableLimit(); D-- != TableBegin();) {
    if (!D->InUse && D->Units >= Units) {
      D->InUse = 1;
      UINT8* Data = BasePointer() + D->Offset;
      Clear(Data, D->Units * kUnit);
      return Data;
    }
  }

  UINTN Offset = DataTop();
  UINTN NewTableTop = gArena->TableTop - sizeof(BlockDescriptor);
  if (gArena->TableTop < sizeof(BlockDescriptor) || Offset + Units * kUnit > NewTableTop) return nullptr;
  gArena->TableTop = NewTableTop;
  BlockDescriptor* D = TableBegin();
  D->Offset = Offset;
  D->Units = (UINT16)Units;
  D->InUse = 1;
  if (Offset + Units * kUnit > gArena->HighWater) gArena->HighWater = Offset + Units * kUnit;
  UINT8* Data = BasePointer() + Offset;
  Clear(Data, Units * kUnit);
  return Data;
}

VOID CryptoArenaFree(VOID* Buffer) {
  if (gArena == nullptr || Buffer == nullptr) return;
  UINT8* P = static_cast<UINT8*>(Buffer);
  // Pointers that do not start a live block are ignored rather than corrupting the table.
  for (BlockDescriptor* D = TableBegin(); D != TableLimit(); ++D) {
    if (D->InUse && BasePointer() + D->Offset == P) {
      Clear(P, D->Units * kUnit);
      D->InUse = 0;
      return;
    }
  }
}

VOID CryptoArenaReset(VOID) {
  if (gArena == nullptr) return;
  // Only the used part: everything above the data top and below the table top is already zero.
  Clear(BasePointer() + kDataStart, DataTop() - kDataStart);
  Clear(BasePointer() + gArena->TableTop, gArena->TableEnd - gArena->TableTop);
  gArena->TableTop = gArena->TableEnd;
}

UINTN CryptoArenaInUse(VOID) {
  if (gArena == nullptr) return 0;
  UINTN Bytes = 0;
  for (BlockDescriptor* D = TableBegin(); D != TableLimit(); ++D) {
    if (D->InUse) Bytes += D->Units * kUnit;
  }
  return Bytes;
}

UINTN CryptoArenaHighWater(VOID) { return gArena != nullptr ? gArena->HighWater : 0; }
