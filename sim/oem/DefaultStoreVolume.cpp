/*
 * Turns a set of default variables into one image of records and offers it as a raw section
 * through a firmware volume protocol. BuildDefaultStore works out the size first and then writes
 * one record per variable into the buffer. The protocol's ReadSection is a plain function that
 * finds the image through g_volume, so the volume created last is the one read.
 */
#include "sim/oem/DefaultStoreVolume.h"

#include <cstring>
#include <set>

#include "firmware/variable_store/store/VarStore.h"

namespace sim::oem {

namespace {

DefaultStoreVolume* g_volume = nullptr;
const EFI_GUID kFv2Guid = FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kDefaultFile = DEFAULT_STORE_FILE_GUID;

EFI_STATUS EFIAPI ReadSection(CONST FIRMWARE_VOLUME2_PROTOCOL*, CONST EFI_GUID* name, UINT8 type, UINTN instance,
                              VOID** buffer, UINTN* size, UINT32* authentication) {
  if (!g_volume || !name || !buffer || !size || !authentication) return EFI_INVALID_PARAMETER;
  if (std::memcmp(name, &kDefaultFile, sizeof(EFI_GUID)) != 0 || type != EFI_SECTION_RAW || instance != 0)
    return EFI_NOT_FOUND;
  const auto& image = g_volume->Image();
  auto* core = smm::SmmCore::Current();
  void* out = nullptr;
  // The caller gets its own pool copy, which it can change or free without touching the volume's
  // image.
  if (core->BootServices()->AllocatePool(EfiBootServicesData, image.size(), &out) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, image.data(), image.size());
  *buffer = out;
  *size = image.size();
  *authentication = 0;
  return EFI_SUCCESS;
}

}  // namespace

std::vector<uint8_t> BuildDefaultStore(const MemoryVariableStore& defaults) {
  size_t records = 0;
  std::set<VariableGuid> guids;
  for (const auto& [key, data] : defaults.All()) {
    // Names count two bytes per UTF-16 unit: "Setup" with 363 data bytes adds 10 + 1 + 10 + 2 +
    // 363 = 386. The set counts a GUID shared by several variables once.
    records += 10 + 1 + key.second.size() * 2 + 2 + data.size();
    guids.insert(key.first);
  }
  // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 1000 becomes 1015 and
  // then 1008.
  size_t size = (records + 16 * guids.size() + STORE_WRITE_RESERVE + 64 + 15) & ~size_t(15);
  std::vector<uint8_t> image(size, 0xFF);
  NVRAM_STORE store{};
  StoreInit(&store, image.data(), image.size(), 0, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  for (const auto& [key, data] : defaults.All()) {
    EFI_GUID guid;
    std::memcpy(&guid, key.first.bytes.data(), sizeof guid);
    NVAR_WRITE write{};
    write.Name = key.second.c_str();
    write.Guid = &guid;
    write.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    // Variables under the global variable GUID ("BootOrder", "Boot####")
    // are runtime-visible, as the variable service requires of them.
    constexpr VariableGuid kGlobal =
        VariableGuid::Make(0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C});
    if (key.first == kGlobal) write.Attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    write.Data = data.data();
    write.DataSize = data.size();
    WriteNewRecord(&store, &write);
  }
  return image;
}

DefaultStoreVolume* DefaultStoreVolume::Current() { return g_volume; }

DefaultStoreVolume::DefaultStoreVolume(smm::SmmCore& core, std::vector<uint8_t> image)
    : core_(core), image_(std::move(image)) {
  protocol.ReadSection = ReadSection;
  g_volume = this;
  // Installed last, because from here on ReadSection can be called and needs both the function
  // pointer and g_volume.
  core_.BootProtocols().Install(&handle_, &kFv2Guid, &protocol);
}

DefaultStoreVolume::~DefaultStoreVolume() {
  // An older volume destroyed after a newer one was created leaves the newer one in place.
  if (g_volume == this) g_volume = nullptr;
}

}  // namespace sim::oem
