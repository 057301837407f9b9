#include "sim/board/FirmwareVolumes.h"

#include <cstring>

#include "sim/machine/FlashLayout.h"

namespace sim {

namespace {

uint32_t Get(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Volume header (from the volume's start):
//   0 16 zero vector   16 16 file system GUID   32 8 volume length   40 4 "_FVH"
//   44 4 attributes (bit 11: erased bits read 1)   48 2 header length
// Files from the header length on, each 8-byte aligned:
//   0 16 name   16 2 integrity check   18 1 type   19 1 attributes   20 3 size (with header)
//   23 1 state (inverted when erased bits read 1; bit 2 data valid, bit 3 deleted)
// An erased (all 0xFF) or malformed file header ends the walk.
// Sections from file offset 24 on, each 4-byte aligned: 0 3 size (with header), 3 1 type.
constexpr uint32_t kFileHeader = 24;
constexpr uint32_t kSectionHeader = 4;

uint32_t Align(uint32_t value, uint32_t to) { return (value + to - 1) & ~(to - 1); }

// The file's bytes inside the volume (offset, size), or false.
bool FindFile(const uint8_t* volume, uint32_t volume_size, const EFI_GUID& name, uint32_t* file, uint32_t* file_size) {
  const uint32_t header_length = Get(volume + 48, 2);
  const bool erased_one = (Get(volume + 44, 4) & 0x800) != 0;
  if (header_length < 56 || header_length > volume_size) return false;
  for (uint32_t at = Align(header_length, 8); at + kFileHeader <= volume_size;) {
    const uint8_t* p = volume + at;
    bool erased = true;
    for (uint32_t i = 0; i < kFileHeader && erased; ++i) erased = p[i] == 0xFF;
    const uint32_t size = Get(p + 20, 3);
    if (erased || size < kFileHeader || size > volume_size - at) return false;
    const uint8_t state = erased_one ? static_cast<uint8_t>(~p[23]) : p[23];
    if ((state & 0x04) != 0 && (state & 0x08) == 0 && std::memcmp(p, &name, sizeof name) == 0) {
      *file = at;
      *file_size = size;
      return true;
    }
    at = Align(at + size, 8);
  }
  return false;
}

EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* self, CONST EFI_GUID* name, EFI_SECTION_TYPE type,
                              UINTN instance, VOID** buffer, UINTN* buffer_size, UINT32* authentication) {
  if (self == nullptr || name == nullptr || buffer == nullptr || buffer_size == nullptr || authentication == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto* volume = reinterpret_cast<const FirmwareVolumes::Volume*>(self);
  const uint8_t* base = volume->flash->Data() + volume->offset;
  uint32_t file = 0, file_size = 0;
  if (!FindFile(base, volume->size, *name, &file, &file_size)) return EFI_NOT_FOUND;
  UINTN seen = 0;
  for (uint32_t at = kFileHeader; at + kSectionHeader <= file_size;) {
    const uint8_t* section = base + file + at;
    const uint32_t size = Get(section, 3);
    if (size < kSectionHeader || size > file_size - at) break;
    if (section[3] == type && seen++ == instance) {
      const UINTN data_size = size - kSectionHeader;
      *authentication = 0;
      if (*buffer == nullptr) {
        void* out = nullptr;
        if (smm::SmmCore::Current()->BootServices()->AllocatePool(EfiBootServicesData, data_size, &out) != EFI_SUCCESS)
          return EFI_OUT_OF_RESOURCES;
        std::memcpy(out, section + kSectionHeader, data_size);
        *buffer = out;
        *buffer_size = data_size;
        return EFI_SUCCESS;
      }
      // A caller's buffer gets what fits; the size says how much there was.
      const UINTN copied = *buffer_size < data_size ? *buffer_size : data_size;
      std::memcpy(*buffer, section + kSectionHeader, copied);
      *buffer_size = data_size;
      return copied < data_size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
    }
    at = Align(at + size, 4);
  }
  return EFI_NOT_FOUND;
}

}  // namespace

FirmwareVolumes::FirmwareVolumes(smm::SmmCore& core, const FlashPart& flash) : core_(core) {
  const EFI_GUID guid = gEfiFirmwareVolume2ProtocolGuid;
  for (const flash::Region& region : flash::Regions()) {
    const uint8_t* start = flash.Data() + region.offset;
    if (region.size < 56 || std::memcmp(start + 40, "_FVH", 4) != 0) continue;
    auto volume = std::make_unique<Volume>();
    std::memset(&volume->protocol, 0, sizeof volume->protocol);
    volume->protocol.ReadSection = ReadSection;
    volume->flash = &flash;
    volume->offset = region.offset;
    volume->size = region.size;
    volume->handle = nullptr;
    core_.BootProtocols().Install(&volume->handle, &guid, &volume->protocol);
    volumes_.push_back(std::move(volume));
  }
}

FirmwareVolumes::~FirmwareVolumes() {
  const EFI_GUID guid = gEfiFirmwareVolume2ProtocolGuid;
  for (auto& volume : volumes_) core_.BootProtocols().Uninstall(volume->handle, &guid, &volume->protocol);
}

}  // namespace sim
