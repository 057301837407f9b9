/*
 * Passes variable reads and writes to the SMM variable protocol if the attached core has one, and
 * to the fallback store otherwise. Find looks the protocol up on every call, so the switch happens
 * once it is installed and no pointer is kept. Values already in the fallback are not carried over
 * here.
 */
#include "sim/oem/BrevaneVariables.h"

#include <cstring>

#include "firmware/variable_store/VariableInterfaces.h"

namespace sim::oem {

namespace {

const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;

EFI_GUID ToGuid(const VariableGuid& g) {
  EFI_GUID out;
  std::memcpy(&out, g.bytes.data(), sizeof out);
  return out;
}

SMM_VARIABLE_PROTOCOL* Find(smm::SmmCore* core) {
  if (!core) return nullptr;
  void* interface = nullptr;
  if (core->SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<SMM_VARIABLE_PROTOCOL*>(interface);
}

}  // namespace

bool BrevaneVariables::Served() const { return Find(core_) != nullptr; }

std::optional<std::vector<uint8_t>> BrevaneVariables::Get(const std::u16string& name, const VariableGuid& guid) {
  SMM_VARIABLE_PROTOCOL* p = Find(core_);
  if (!p) return fallback_.Get(name, guid);
  const EFI_GUID g = ToGuid(guid);
  UINTN size = 0;
  // Size 0 asks for the length. Success can then only mean an empty value; a 12-byte value answers
  // EFI_BUFFER_TOO_SMALL with size 12, and the second call fetches it.
  EFI_STATUS s = p->GetVariable(name.c_str(), &g, nullptr, &size, nullptr);
  if (s == EFI_SUCCESS) return std::vector<uint8_t>();
  if (s != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  std::vector<uint8_t> data(size);
  if (p->GetVariable(name.c_str(), &g, nullptr, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

bool BrevaneVariables::Set(const std::u16string& name, const VariableGuid& guid, const std::vector<uint8_t>& data) {
  SMM_VARIABLE_PROTOCOL* p = Find(core_);
  if (!p) return fallback_.Set(name, guid, data);
  const EFI_GUID g = ToGuid(guid);
  UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  UINTN size = 0;
  p->GetVariable(name.c_str(), &g, &attributes, &size, nullptr);  // keep the stored attributes
  return p->SetVariable(name.c_str(), &g, attributes, data.size(), const_cast<uint8_t*>(data.data())) == EFI_SUCCESS;
}

}  // namespace sim::oem
