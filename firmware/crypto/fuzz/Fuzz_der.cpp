// DER reader: walks every element of the input, descending into constructed ones.
#include <cstddef>
#include <cstdint>

#include "firmware/crypto/Der.h"

static volatile uint8_t g_sink;

static void Walk(DER_CURSOR* cursor, int depth) {
  DER_ELEMENT element;
  while (DerNext(cursor, &element)) {
    // Every element must lie inside what was left of its parent.
    if (element.Value + element.Length != cursor->Data) {
      __builtin_trap();
    }
    uint8_t sum = 0;
    for (UINTN i = 0; i < element.Length; i++) {
      sum ^= element.Value[i];
    }
    g_sink = sum;
    BOOLEAN b;
    UINT32 u;
    DerGetBoolean(&element, &b);
    DerGetSmallUnsigned(&element, &u);
    DerIsPositiveInteger(&element);
    if ((element.Tag & 0x20) != 0 && depth < 64) {
      DER_CURSOR inner;
      DerEnter(&element, &inner);
      Walk(&inner, depth + 1);
      DER_ELEMENT oid, params;
      DerEnter(&element, &inner);
      DerReadAlgorithm(&inner, &oid, &params);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DER_CURSOR cursor;
  DerInit(&cursor, data, size);
  Walk(&cursor, 0);
  return 0;
}
