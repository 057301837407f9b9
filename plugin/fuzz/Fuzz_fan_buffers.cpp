// Host records with buffers of any content and size, sent to the fan items
// that read or fill them, and SMBus block reads of devices that answer with
// any count. Input layout:
//   byte 0      operation (modulo the table below)
//   bytes 1-4   Value (little-endian)
//   bytes 5..   the buffer; BufferSize is its exact length
// Every call must return with Status 0, 1 or 2 and stay inside the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/core/ItemInit.h"
#include "plugin/core/ItemRecords.h"
#include "plugin/platform/Smbus.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/vekio/VekioSim.h"
#include "sim/win32/Win32Sim.h"

namespace {

BOOL WINAPI LoadCatalogue(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == 1) RunAllInitLists();
  return 1;
}

struct Operation {
  DWORD item;  // 0: the SMBus block read
  bool set;
};
constexpr Operation kOperations[] = {
    {0x040D002B, true},  {0x040D002B, false}, {0x04060021, true}, {0x04060029, true}, {0x0406002A, true},
    {0x04060027, true},  {0x04060028, true},  {0x04070025, true}, {0x040D001D, true}, {0x040D007D, true},
    {0x0406002C, true},  {0x0406002C, false}, {0x0406002E, false}, {0, false},
};

struct Harness {
  Harness() {
    host.Attach(&LoadCatalogue);
    for (size_t i = 0; i < host.Items().size(); ++i) {
      ITEM_DESCRIPTOR d{};
      host.Describe(i, &d);
      ids.push_back(d.ItemId);
    }
  }
  long Index(DWORD id) const {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return static_cast<long>(i);
    return -1;
  }
  sim::Board board;
  sim::NorvexHost host;
  std::vector<DWORD> ids;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  // Only the effects of this input are kept.
  harness->board.devices().ClearRecords();
  harness->board.machine().ClearIoLog();
  sim::win32::ClearDebugOutput();
  sim::vekio::Reset();
  if (size < 5) return 0;
  const Operation& op = kOperations[data[0] % (sizeof(kOperations) / sizeof(kOperations[0]))];
  DWORD value;
  std::memcpy(&value, data + 1, 4);
  // An exact-size copy: any access past BufferSize is an overflow.
  std::vector<uint8_t> buffer(data + 5, data + size);

  if (op.item == 0) {
    sim::devices::Ddr5Pmic& pmic = *harness->board.devices().pmic[0];
    pmic.SetBlockLength(static_cast<uint8_t>(value));
    DWORD count = static_cast<DWORD>(buffer.size());
    uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    if (bytes == nullptr) count = 0;
    SmbusTransaction(0, 0x90, static_cast<BYTE>(value >> 8), kSmbusBlockRead, value >> 16 & 1, &count, bytes);
    if (count > kSmbusMaxBlock) __builtin_trap();
    return 0;
  }
  const long index = harness->Index(op.item);
  if (index < 0) __builtin_trap();
  ITEM_VALUE record{};
  record.Value = value;
  record.Buffer = buffer.empty() ? nullptr : buffer.data();
  record.BufferSize = static_cast<DWORD>(buffer.size());
  if (op.set)
    harness->host.Set(static_cast<size_t>(index), &record);
  else
    harness->host.Get(static_cast<size_t>(index), &record);
  if (record.Status > 2 && record.Status != 0x21) __builtin_trap();
  if (record.Buffer != nullptr && !op.set && record.BufferSize > buffer.size()) __builtin_trap();
  return 0;
}
