/*
 * Serialises hand-off blocks into the contiguous bytes that firmware walks from header to header.
 * The record helpers assemble their payload and pass it to AddGuidHob, which appends one padded
 * block to the shared buffer hobs_. Build copies that buffer between a hand-off header and an end
 * marker and leaves it unchanged, so it can run again for another address; blocks added later show
 * up only in a later Build.
 */
#include "sim/smm/HobListBuilder.h"

#include <cstring>
#include <stdexcept>

#include "uefi/SharedGuids.h"

namespace sim::smm {

namespace {

// 4E0F9BD4-E338-4B26-843E-BD3AD9B2837B
constexpr EFI_GUID kPlatformKeyHobGuid = {0x4E0F9BD4, 0xE338, 0x4B26, {0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B}};

// Copies the object's raw bytes, so T must be a plain structure without pointers to owned data.
template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

void HobListBuilder::AddGuidHob(const EFI_GUID& name, const void* data, size_t size) {
  // Rounds header plus data up to a multiple of 8: 5 data bytes after the 24-byte header make 29,
  // stored as 32.
  const size_t length = (sizeof(EFI_HOB_GUID_TYPE) + size + 7) & ~size_t{7};
  // 0xFFF8 is the largest multiple of 8 that fits the 16-bit length. The throw comes before hobs_
  // is touched, so the list stays intact.
  if (length > 0xFFF8) throw std::length_error("GUID HOB data does not fit a 16-bit HOB length");
  EFI_HOB_GUID_TYPE header{};
  header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  header.Header.HobLength = static_cast<UINT16>(length);
  header.Name = name;
  const size_t start = hobs_.size();
  Append(hobs_, header);
  if (size) hobs_.insert(hobs_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  hobs_.resize(start + length, 0);
}

void HobListBuilder::AddCarriedRecord(uint8_t type, uint8_t carry, const std::vector<uint8_t>& payload,
                                      uint32_t signature) {
  CARRIED_DATA_HEADER header{};
  header.Signature = signature;
  // Counts the payload alone, so a reader can tell it from the zero padding AddGuidHob may add.
  header.Size = static_cast<UINT32>(payload.size());
  header.Type = type;
  header.Carry = carry;
  std::vector<uint8_t> data;
  Append(data, header);
  data.insert(data.end(), payload.begin(), payload.end());
  AddGuidHob(gCarriedDataHobGuid, data);
}

void HobListBuilder::AddPlatformKey(const EFI_GUID& algorithm, const std::vector<uint8_t>& key) {
  // Offsets here are relative to the data, 24 less than in the HOB: length at 24, key from 28, and
  // bytes 16 to 23 stay zero.
  std::vector<uint8_t> data(28, 0);
  std::memcpy(data.data(), &algorithm, sizeof algorithm);
  const uint32_t length = static_cast<uint32_t>(key.size());
  std::memcpy(data.data() + 24, &length, sizeof length);
  data.insert(data.end(), key.begin(), key.end());
  AddGuidHob(kPlatformKeyHobGuid, data);
}

std::vector<uint8_t> HobListBuilder::Build(uint64_t at) const {
  std::vector<uint8_t> out;
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  handoff.Header.HobLength = sizeof handoff;
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff.BootMode = boot_mode_;
  // Points at the end marker itself: with 32 bytes of blocks after the 56-byte hand-off HOB, a
  // list at 0x1000 records 0x1058.
  const uint64_t end_offset = sizeof handoff + hobs_.size();
  handoff.EfiEndOfHobList = at + end_offset;
  Append(out, handoff);
  out.insert(out.end(), hobs_.begin(), hobs_.end());
  EFI_HOB_GENERIC_HEADER end{};
  end.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  end.HobLength = sizeof end;
  Append(out, end);
  return out;
}

}  // namespace sim::smm
