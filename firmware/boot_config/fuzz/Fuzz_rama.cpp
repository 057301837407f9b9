// The "RAMA" mailbox and the store images it rewrites: the variable
// service, the setup name table and BootConfigService started once on the
// board, whose feature volume carries a store image. Every input is either
// one 256-byte request (first byte even; the command steered into the served
// range unless bit 1 is set) sent as an ACPI method sends it, or new bytes
// for the store image (first byte odd) followed by a set-with-default
// request. Whatever arrives, the SMI returns and a served command reports a
// status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/acpi/RamaMethod.h"
#include "sim/board/Board.h"
#include "sim/oem/DefaultStoreVolume.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVolumeOffset = 0x1E00000;  // FV_BB_AMD_FEATURE_FV
constexpr uint32_t kImageAt = kVolumeOffset + 72 + 24;
constexpr uint32_t kImageSize = 0x10000;

void Put(Bytes& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A volume header, then one raw file AF516361-... of kImageSize bytes that
// holds a store image: "StdDefaults" with a default "Setup".
Bytes Volume() {
  sim::oem::MemoryVariableStore defaults;
  defaults.Set(u"Setup", sim::oem::VariableGuid::Make(0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}),
               Bytes(363, 0x5A));
  sim::oem::MemoryVariableStore outer;
  outer.Set(u"StdDefaults",
            sim::oem::VariableGuid::Make(0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}),
            sim::oem::BuildDefaultStore(defaults));
  Bytes image = sim::oem::BuildDefaultStore(outer);
  image.resize(kImageSize, 0xFF);
  Bytes volume(72 + 24, 0);
  Put(volume, 32, 0x200000, 8);
  std::memcpy(volume.data() + 40, "_FVH", 4);
  Put(volume, 48, 72, 2);
  static const uint8_t kName[16] = {0x61, 0x63, 0x51, 0xAF, 0xC5, 0xB4, 0x6E, 0x43,
                                    0xA7, 0xE3, 0xA1, 0x49, 0xA3, 0x1B, 0x14, 0x61};
  std::memcpy(volume.data() + 72, kName, 16);
  volume[72 + 18] = 0x01;
  Put(volume, 72 + 20, 24 + kImageSize, 3);
  volume[72 + 23] = 0xF8;
  volume.insert(volume.end(), image.begin(), image.end());
  return volume;
}

struct Rig {
  Rig() : method(board.machine(), board.acpi().dsdt) {
    const Bytes volume = Volume();
    board.machine().Flash().Load(kVolumeOffset, volume.data(), static_cast<uint32_t>(volume.size()));
    for (const char* module : {"Brevane", "SetupNameTable", "BootConfigService"})
      if (board.smm().LoadModule(module) != EFI_SUCCESS) __builtin_trap();
    method.Refresh();
    if (!method.Ready()) __builtin_trap();
  }
  sim::Board board;
  sim::acpi::RamaMethod method;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig();
  if (size == 0) return 0;
  Bytes request(256, 0);
  bool served = true;
  if ((data[0] & 1) != 0) {
    const size_t n = std::min<size_t>(size - 1, kImageSize);
    if (n != 0) rig->board.machine().Flash().Load(kImageAt, data + 1, static_cast<uint32_t>(n));
    const uint32_t command = 0x8000000D;
    std::memcpy(request.data(), &command, 4);
    const char* name = "FbDelayTime";
    request[16] = static_cast<uint8_t>(2 * std::strlen(name));
    for (size_t i = 0; name[i] != 0; ++i) request[18 + 2 * i] = static_cast<uint8_t>(name[i]);
    request[40] = static_cast<uint8_t>(size);
  } else {
    std::memcpy(request.data(), data + 1, std::min<size_t>(size - 1, request.size()));
    if ((data[0] & 2) == 0 && size > 1) {
      const uint32_t command = 0x80000001u + data[1] % 22;
      std::memcpy(request.data(), &command, 4);
    } else {
      uint32_t command;
      std::memcpy(&command, request.data(), 4);
      served = command - 0x80000001u < 22;
    }
  }
  std::memcpy(request.data() + 128, "\xEE\xEE\xEE\xEE", 4);
  const Bytes answer = rig->method.Call(request);
  if (answer.size() != 256) __builtin_trap();
  if (served && std::memcmp(answer.data() + 128, "\xEE\xEE\xEE\xEE", 4) == 0) __builtin_trap();
  return 0;
}
