/*
 * Packs each board request into the byte layout its op expects, sends it through the Transport and
 * unpacks the answer. Requests with a fixed-size answer go through CallFixed, those that expect no
 * data pass a null answer, and FirmwareTable hands on bytes of whatever length arrives.
 */
#include "sim/serve/Requests.h"

#include <cstring>

namespace sim::serve::request {

namespace {

// A call whose answer is exactly `size` bytes, copied to `out`.
bool CallFixed(Transport& t, uint16_t op, const Writer& w, void* out, size_t size) {
  std::vector<uint8_t> data;
  // The exact size check keeps the copy from reading past a short answer, and out stays untouched
  // on failure.
  if (!t.Call(op, w, &data) || data.size() != size) return false;
  std::memcpy(out, data.data(), size);
  return true;
}

}  // namespace

bool PortIn(Transport& t, uint16_t port, unsigned size, uint32_t* value) {
  Writer w;
  w.U16(port).U8(static_cast<uint8_t>(size)).U8(0);
  return CallFixed(t, kPortIn, w, value, 4);
}

bool MmioRead(Transport& t, uint64_t pa, unsigned width, uint64_t* value) {
  Writer w;
  // Three zero bytes fill the request to 12 bytes; a payload that does not match its op's layout
  // closes the connection.
  w.U64(pa).U8(static_cast<uint8_t>(width)).U8(0).U8(0).U8(0);
  return CallFixed(t, kMmioRead, w, value, 8);
}

bool MmioWrite(Transport& t, uint64_t pa, uint64_t value, unsigned width) {
  Writer w;
  w.U64(pa).U64(value).U8(static_cast<uint8_t>(width)).U8(0).U8(0).U8(0);
  return t.Call(kMmioWrite, w, nullptr);
}

bool MsrRead(Transport& t, uint32_t cpu, uint32_t index, uint64_t* value) {
  Writer w;
  w.U32(cpu).U32(index);
  return CallFixed(t, kMsrRead, w, value, 8);
}

bool MsrWrite(Transport& t, uint32_t cpu, uint32_t index, uint64_t value) {
  Writer w;
  w.U32(cpu).U32(index).U64(value);
  return t.Call(kMsrWrite, w, nullptr);
}

bool Cpuid(Transport& t, uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs4[4]) {
  Writer w;
  w.U32(cpu).U32(leaf).U32(subleaf);
  return CallFixed(t, kCpuid, w, regs4, 16);
}

bool Clock(Transport& t, uint64_t advance_ns, uint64_t* now_ns) {
  Writer w;
  w.U64(advance_ns);
  return CallFixed(t, kClock, w, now_ns, 8);
}

bool FirmwareTable(Transport& t, uint32_t signature, std::vector<uint8_t>* bytes) {
  Writer w;
  w.U32(signature);
  return t.Call(kFirmwareTable, w, bytes);
}

uint64_t Allocate(Transport& t, uint32_t length) {
  Writer w;
  w.U32(length);
  uint64_t pa = 0;
  // A failed call and an answer of 0 look the same to the caller: no memory.
  return CallFixed(t, kAllocate, w, &pa, 8) ? pa : 0;
}

bool Free(Transport& t, uint64_t pa) {
  Writer w;
  w.U64(pa);
  return t.Call(kFree, w, nullptr);
}

bool Classify(Transport& t, uint64_t pa, uint32_t length, uint32_t* kind, uint64_t* offset) {
  Writer w;
  w.U64(pa).U32(length);
  uint8_t answer[12];
  if (!CallFixed(t, kClassify, w, answer, sizeof answer)) return false;
  // Copied field by field because the 64-bit offset sits at byte 4, where a plain struct would
  // usually have padding.
  std::memcpy(kind, answer, 4);
  std::memcpy(offset, answer + 4, 8);
  return true;
}

}  // namespace sim::serve::request
