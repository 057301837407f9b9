#include "sim/board/BootConfigVariables.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "sim/machine/FlashLayout.h"
#include "sim/machine/Machine.h"
#include "sim/machine/MemoryMap.h"
#if BOARD_HAS_SMM
#include "firmware/variable_store/store/VarStore.h"
#endif

namespace sim {

namespace {

using Bytes = std::vector<uint8_t>;
using namespace boot_defaults;

void Put16(Bytes& out, uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(Bytes& out, const char16_t* text) {
  for (; *text != 0; ++text) Put16(out, static_cast<uint16_t>(*text));
  Put16(out, 0);
}

void CreateIfMissing(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                     const Bytes& data) {
  if (!store.Get(name, guid)) store.Set(name, guid, data);
}

// EFI_LOAD_OPTION: Attributes (4, LOAD_OPTION_ACTIVE), FilePathListLength
// (2), Description (UCS-2, terminated), FilePathList. A UEFI option carries
// a media path; a legacy group option a BBS path (type 5, subtype 1: device
// type (2), status flags (2), an empty 8-bit description); both end with the
// end node 7F FF 04 00.
Bytes LoadOption(const char16_t* description, uint16_t bbs_type) {
  Bytes path;
  if (bbs_type != 0) {
    path = {0x05, 0x01, 0x09, 0x00};
    Put16(path, bbs_type);
    Put16(path, 0);
    path.push_back(0);
  } else {
    path = {0x04, 0x04, 0x04, 0x00};  // an empty file path: the removable-media default
  }
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  Bytes out;
  Put32(out, 1);
  Put16(out, static_cast<uint16_t>(path.size()));
  PutText(out, description);
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

struct BootOption {
  uint16_t number;
  const char16_t* description;
  uint16_t bbs_type;  // 0 for a UEFI option
};
constexpr BootOption kBootOptions[] = {
    {0x0000, u"UEFI OS (NVMe 0)", 0},
    {0x0001, u"UEFI: PXE IPv4 Onboard LAN", 0},
    {0x0002, u"Hard Drive", 2},
    {0x0003, u"CD/DVD", 3},
    {0x0004, u"USB", 5},
};

// "LegacyDevOrder": per group UINT32 type, UINT16 length (2 + 2 x n), n
// UINT16 device indices, in "BootOrder" order.
Bytes LegacyDevOrder() {
  Bytes out;
  for (const LegacyGroup& group : kLegacyGroups) {
    Put32(out, group.type);
    Put16(out, static_cast<uint16_t>(2 + 2 * group.count));
    for (uint16_t i = 0; i < group.count; ++i) Put16(out, static_cast<uint16_t>(group.first + i));
  }
  return out;
}

constexpr uint64_t kGroupMapAddress = layout::kLegacyBootLists;
constexpr uint64_t kDeviceListAddress = layout::kLegacyBootLists + 0x1000;
constexpr size_t kDeviceEntrySize = 514;

}  // namespace

void SeedBootConfigVariables(oem::VariableStoreBackend& store) {
  Bytes order;
  for (uint16_t n : kBootOrder) Put16(order, n);
  for (const BootOption& option : kBootOptions) {
    char name[9];
    std::snprintf(name, sizeof name, "Boot%04X", option.number);
    const std::u16string wide(name, name + 8);
    CreateIfMissing(store, wide.c_str(), kGlobalVariableGuid, LoadOption(option.description, option.bbs_type));
  }
  CreateIfMissing(store, u"BootOrder", kGlobalVariableGuid, order);
  CreateIfMissing(store, u"DefaultBootOrder", kDefaultBootOrderGuid, order);
  const Bytes legacy = LegacyDevOrder();
  CreateIfMissing(store, u"LegacyDevOrder", kLegacyDevOrderGuid, legacy);
  CreateIfMissing(store, u"OldLegacyDevOrder", kLegacyDevOrderGuid, legacy);
  CreateIfMissing(store, u"DefaultLegacyDevOrder", kDefaultLegacyDevOrderGuid, legacy);
  Bytes address;
  Put64(address, kGroupMapAddress);
  CreateIfMissing(store, u"LegacyGroupMappingBuffer", kLegacyGroupMappingGuid, address);
  address.clear();
  Put64(address, kDeviceListAddress);
  CreateIfMissing(store, u"LegacyDevicesBuffer", kLegacyDevicesGuid, address);
  CreateIfMissing(store, u"LastBootFailed", kLastBootFailedGuid, Bytes(4, 0));
  CreateIfMissing(store, u"OemAssignedBootOrder", kOemAssignedBootOrderGuid, Bytes(4, 0xFF));

  // "Setup": every question at its factory value; byte 1 (fast boot) off.
  CreateIfMissing(store, oem::kSetupName, oem::kZelkSetupGuid, Bytes(kSetupSize, 0));
  // No setup passwords.
  CreateIfMissing(store, u"ULXVORSetup", kPasswordRecordGuid, Bytes(kPasswordRecordSize, 0));
  // Super-I/O logical devices: LPT (1), COM1 (2), COM2 (3), enabled.
  for (const char16_t* name : {u"NV_SIO0_LD1", u"NV_SIO0_LD2", u"NV_SIO0_LD3"}) {
    Bytes device(16, 0);
    device[0] = 1;
    CreateIfMissing(store, name, kSuperIoSetupGuid, device);
  }
  // The setup pages' variables named by the built-in item table.
  CreateIfMissing(store, u"NetworkStackVar", kNetworkStackGuid, Bytes{1, 1, 0});
  Bytes usb(48, 0);
  usb[1] = 1;   // legacy USB support
  usb[7] = 1;   // port 60/64 emulation
  usb[43] = 1;  // XHCI hand-off
  CreateIfMissing(store, u"UsbSupport", oem::kZelkSetupGuid, usb);
  CreateIfMissing(store, u"SecureBootSetup", oem::kZelkSetupGuid, Bytes(4, 0));
  Bytes items(32, 0);
  items[26] = 1;  // USB boot
  items[28] = 1;  // optical boot
  CreateIfMissing(store, u"SIBoardItemControl", oem::kZelkSetupGuid, items);
}

namespace {

// "LegacyDevOrder" as the NV store in flash keeps it: the area the store
// would choose, the variable's current version. Empty when there is none.
Bytes StoredLegacyDevOrder(const FlashPart& part) {
#if BOARD_HAS_SMM
  const flash::Region* regions[2] = {flash::FindRegion("NVRAM"), flash::FindRegion("NVRAM_BACKUP")};
  Bytes areas[2];
  UINT8 states[2];
  for (int i = 0; i < 2; ++i) {
    areas[i].assign(part.Data() + regions[i]->offset, part.Data() + regions[i]->offset + regions[i]->size);
    states[i] = AreaState(areas[i].data(), areas[i].size());
  }
  const INTN chosen = SelectArea(states[0], states[1]);
  if (chosen < 0) return {};
  Bytes& area = areas[chosen];
  NVRAM_STORE store;
  StoreInit(&store, area.data(), area.size(), AreaDataOffset(area.data(), area.size()) + AREA_FILE_HEADER_SIZE,
            STORE_PROP_NON_VOLATILE, nullptr, nullptr);
  EFI_GUID guid;
  std::memcpy(&guid, kLegacyDevOrderGuid.bytes.data(), sizeof guid);
  UINT8* first = StoreFindVariable(&store, u"LegacyDevOrder", &guid);
  NVAR_VIEW last;
  if (first == nullptr || !RecordView(&store, RecordLastVersion(&store, first), &last)) return {};
  return Bytes(last.Data, last.Data + last.DataSize);
#else
  (void)part;
  return {};
#endif
}

// Group mapping pairs (key, offset) for the groups of a "LegacyDevOrder"
// (per group: UINT32 BBS type, UINT16 length counting itself, UINT16 device
// indices), each group's key found by its type. Empty unless every group of
// the board appears exactly once and the groups fill the data exactly.
std::vector<std::pair<uint16_t, uint16_t>> GroupOffsets(const Bytes& order) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  size_t at = 0;
  while (at + 6 <= order.size()) {
    const uint32_t type = order[at] | order[at + 1] << 8 | order[at + 2] << 16 | static_cast<uint32_t>(order[at + 3]) << 24;
    const size_t length = order[at + 4] | order[at + 5] << 8;
    if (length < 2 || length % 2 != 0 || at + 4 + length > order.size()) return {};
    const LegacyGroup* group = nullptr;
    for (const LegacyGroup& g : kLegacyGroups)
      if (g.type == type) group = &g;
    if (group == nullptr) return {};
    for (const auto& pair : pairs)
      if (pair.first == group->key) return {};
    pairs.emplace_back(group->key, static_cast<uint16_t>(at));
    at += 4 + length;
  }
  if (at != order.size() || pairs.size() != std::size(kLegacyGroups)) return {};
  return pairs;
}

}  // namespace

// Group mapping list: UINT16 pairs (group key, byte offset of the group in
// "LegacyDevOrder"), ended by key 0xFFFF. Device list: 514-byte entries
// (UINT16 key, UCS-2 name), ended by key 0xFFFF.
void WriteLegacyBootLists(Machine& machine) {
  auto pairs = GroupOffsets(StoredLegacyDevOrder(machine.Flash()));
  if (pairs.empty()) pairs = GroupOffsets(LegacyDevOrder());
  Bytes map;
  for (const auto& [key, offset] : pairs) {
    Put16(map, key);
    Put16(map, offset);
  }
  Put16(map, 0xFFFF);
  Put16(map, 0);
  machine.WritePhys(kGroupMapAddress, map.data(), map.size());

  Bytes devices;
  uint16_t key = 0;
  for (const char16_t* name : kLegacyDeviceNames) {
    Bytes entry;
    Put16(entry, key++);
    PutText(entry, name);
    entry.resize(kDeviceEntrySize, 0);
    devices.insert(devices.end(), entry.begin(), entry.end());
  }
  Put16(devices, 0xFFFF);
  devices.resize(devices.size() + kDeviceEntrySize - 2, 0);
  machine.WritePhys(kDeviceListAddress, devices.data(), devices.size());
}

}  // namespace sim
