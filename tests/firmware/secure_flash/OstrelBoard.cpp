/*
 * Puts a simulated machine into the state a test asks for, then talks to the loaded firmware
 * through request blocks and SMIs. Variables given before Start wait in at_boot_; Start picks the
 * variable store, replays them into it and only then loads the module under test. From there each
 * request is written to OS memory, the SMI is raised, and the answer is read back from the same
 * block. The test table's callbacks carry no context argument, so they reach their board through
 * one global pointer, and two boards cannot use that table at once.
 */
#include "OstrelBoard.h"

#include <cstring>

#include "sim/board/DefaultFlashImage.h"
#include "tools/capsule/image/CapsuleFormat.h"

namespace ostrel_test {

namespace {

// Start points this at the board's own table before installing the callbacks, which dereference it
// without a null check.
Variables* g_variables = nullptr;

std::u16string NameOf(const CHAR16* name) {
  std::u16string out;
  while (name != nullptr && *name != 0) out.push_back(*name++);
  return out;
}

EFI_STATUS EFIAPI TestGetVariable(CONST CHAR16* name, CONST EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                  VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto it = g_variables->values.find(NameOf(name));
  // Values are keyed by name alone, so a name held under another GUID counts as not found.
  if (it == g_variables->values.end() ||
      std::memcmp(&g_variables->guids[it->first], guid, sizeof(EFI_GUID)) != 0)
    return EFI_NOT_FOUND;
  // This has to precede the size comparison, which would otherwise answer buffer too small for a
  // non-empty value.
  if (*size == 0 && g_variables->size_query_fails) return EFI_NOT_FOUND;
  // A zero-size query of an 8-byte value stores 8 in *size and leaves data and attributes
  // untouched.
  if (*size < it->second.size()) {
    *size = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = it->second.size();
  if (data != nullptr && !it->second.empty()) std::memcpy(data, it->second.data(), it->second.size());
  // The table keeps no attributes, so each successful read reports the same value.
  if (attributes != nullptr) *attributes = 7;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestSetVariable(CONST CHAR16* name, CONST EFI_GUID* guid, UINT32, UINTN size, VOID* data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string key = NameOf(name);
  if (size == 0) {
    // The guids entry stays behind, which does no harm because lookups go through values first and
    // the next Set overwrites it.
    g_variables->values.erase(key);
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_variables->Set(key, *guid, Bytes(bytes, bytes + size));
  return EFI_SUCCESS;
}

}  // namespace

OstrelBoard::OstrelBoard() { machine.Flash().Build(sim::BuildDefaultFlashImage); }

OstrelBoard::~OstrelBoard() {
  // Modules are unloaded while the volumes, the boot driver and the variable table still exist.
  // Left to member destruction, those would go before core and its loaded modules.
  core.UnloadAll();
  volumes.reset();
  boot_variables_.reset();
  // The comparison keeps this board from clearing a pointer that another board has since set.
  if (g_variables == &variables) g_variables = nullptr;
}

// Before Start neither store exists, so table_ is false and brevane_ is null and the value is
// queued. Afterwards the write goes straight into the test table or through Brevane's own
// interface.
void OstrelBoard::SetVariable(const std::u16string& name, const EFI_GUID& guid, const Bytes& data) {
  if (table_) {
    if (data.empty()) variables.values.erase(name);
    else variables.Set(name, guid, data);
    return;
  }
  if (brevane_ == nullptr) {
    at_boot_.emplace_back(name, guid, data);
    return;
  }
  // An empty value becomes size 0 with attributes 0, the UEFI form of a delete. The const_cast is
  // there because the interface takes a non-const data pointer.
  EXPECT_EQ(brevane_->SetVariable(name.c_str(), &guid, data.empty() ? 0 : 7, data.size(), const_cast<uint8_t*>(data.data())),
            EFI_SUCCESS)
      << "setting a variable in Brevane";
}

std::optional<Bytes> OstrelBoard::GetVariable(const std::u16string& name, const EFI_GUID& guid) {
  if (table_) {
    const Bytes* value = variables.Get(name);
    if (value == nullptr || std::memcmp(&variables.guids[name], &guid, sizeof guid) != 0) return std::nullopt;
    return *value;
  }
  if (brevane_ == nullptr) return std::nullopt;
  // One read with a 4 KiB buffer, no size query first: any status but success, buffer too small
  // included, comes back as nullopt.
  Bytes data(0x1000);
  UINTN size = data.size();
  UINT32 attributes = 0;
  if (brevane_->GetVariable(name.c_str(), &guid, &attributes, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::vector<std::u16string> OstrelBoard::VariableNames(const EFI_GUID& guid) {
  std::vector<std::u16string> names;
  if (table_) {
    for (const auto& [name, value] : variables.values)
      if (std::memcmp(&variables.guids[name], &guid, sizeof guid) == 0) names.push_back(name);
    return names;
  }
  if (brevane_ == nullptr) return names;
  // The name and GUID are both input and output: an empty name starts the walk and each call
  // continues from the previous result, so they live outside the loop. The size is overwritten by
  // the call and is reset to 256 bytes on each pass.
  CHAR16 name[128] = {};
  EFI_GUID at{};
  for (;;) {
    UINTN size = sizeof name;
    if (brevane_->GetNextVariableName(&size, name, &at) != EFI_SUCCESS) break;
    if (std::memcmp(&at, &guid, sizeof guid) == 0) names.push_back(NameOf(name));
  }
  return names;
}

EFI_STATUS OstrelBoard::Start(const BoardSetup& setup) {
  core.Hobs().SetBootMode(setup.boot_mode);
  if (!setup.platform_key.empty()) {
    const EFI_GUID name = {0x4E0F9BD4, 0xE338, 0x4B26, {0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B}};
    core.Hobs().AddGuidHob(name, setup.platform_key);
  }
  if (!setup.layout.empty()) {
    EFI_GUID name;
    std::memcpy(&name, capsule::kRunningLayoutHobGuid.data(), 16);
    core.Hobs().AddGuidHob(name, capsule::EncodeLayout(setup.layout));
  }
  if (setup.firmware_volumes) volumes = std::make_unique<sim::FirmwareVolumes>(core, machine.Flash());
  EXPECT_EQ(core.LoadModule("SignatureVerifier"), EFI_SUCCESS);
  table_ = setup.test_variable_table;
  if (table_) {
    g_variables = &variables;
    // The table entries are replaced before the module loads, so its first variable access already
    // lands in the test table.
    core.SmmRuntimeServices()->GetVariable = TestGetVariable;
    core.SmmRuntimeServices()->SetVariable = TestSetVariable;
    for (const auto& [name, guid, data] : at_boot_) variables.Set(name, guid, data);
  } else {
    // Brevane over a memory store, beside the boot-time variable driver it expects; it takes
    // the SMM runtime-services table's variable services, which Ostrel uses.
    boot_variables_ = std::make_unique<sim::oem::BootVariableDriver>(core);
    EXPECT_EQ(core.LoadModule("Brevane"), EFI_SUCCESS);
    const EFI_GUID smm_variable = SMM_VARIABLE_PROTOCOL_GUID;
    void* interface = nullptr;
    // With several handles the last one's interface is kept; with none the pointer stays null and
    // the check below reports it.
    for (EFI_HANDLE handle : core.SmmProtocols().HandlesWith(smm_variable))
      core.SmmProtocols().HandleProtocol(handle, &smm_variable, &interface);
    brevane_ = static_cast<SMM_VARIABLE_PROTOCOL*>(interface);
    EXPECT_NE(brevane_, nullptr);
    // brevane_ must be set by now: while it is null, SetVariable would append to the very list
    // being walked here.
    for (const auto& [name, guid, data] : at_boot_) SetVariable(name, guid, data);
  }
  at_boot_.clear();
  const EFI_STATUS status = core.LoadModule(setup.module);
  const EFI_GUID guid = SECURE_FLASH_INTERFACE_GUID;
  // This runs whatever the load status was. Without a handle, secure_flash and image_buffer stay
  // null.
  for (EFI_HANDLE handle : core.SmmProtocols().HandlesWith(guid)) {
    void* interface = nullptr;
    core.SmmProtocols().HandleProtocol(handle, &guid, &interface);
    secure_flash = static_cast<SECURE_FLASH_INTERFACE*>(interface);
    image_buffer = secure_flash->Image;
  }
  return status;
}

// The 64-bit block address travels in two registers, so 0x120000000 gives ebx 0x20000000 and ecx
// 1. The port write comes last because it raises the SMI, and callers read the answer as soon as
// it returns.
void OstrelBoard::RaiseSmi(uint8_t command, uint64_t block) {
  machine.Processor().Registers().ebx = static_cast<uint32_t>(block);
  machine.Processor().Registers().ecx = static_cast<uint32_t>(block >> 32);
  machine.PortOut(0xB2, command, 1);
}

uint8_t OstrelBoard::LoadChunk(uint64_t data_address, uint32_t offset, uint32_t count, uint64_t block) {
  FLASH_LOAD_BLOCK request{};
  request.DataAddress = data_address;
  request.Offset = offset;
  request.Count = count;
  request.Status = 0xAA;
  // A block that would run past the end of RAM is not written, yet the SMI is still raised with
  // its address. The result is then 0xAA, the same as for a block the handler left alone.
  if (block + sizeof request <= machine.RamSize()) std::memcpy(Os(block), &request, sizeof request);
  RaiseSmi(SECURE_FLASH_SMI_LOAD_IMAGE, block);
  return block + sizeof request <= machine.RamSize() ? reinterpret_cast<FLASH_LOAD_BLOCK*>(Os(block))->Status : 0xAA;
}

// Stops at the first chunk with a non-zero status. A file of 0x2001000 bytes goes as 512 full
// chunks and a last one of 0x1000; an empty file succeeds without an SMI.
bool OstrelBoard::Upload(const Bytes& file) {
  for (size_t offset = 0; offset < file.size(); offset += 0x10000) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(0x10000, file.size() - offset));
    std::memcpy(Os(kOsChunk), file.data() + offset, count);
    if (LoadChunk(kOsChunk, static_cast<uint32_t>(offset), count) != 0) return false;
  }
  return true;
}

FLASH_POLICY_BLOCK OstrelBoard::GetPolicy(uint64_t block) {
  // The fill pattern makes fields the handler did not write recognisable in the returned copy.
  std::memset(Os(block), 0x5A, sizeof(FLASH_POLICY_BLOCK));
  RaiseSmi(SECURE_FLASH_SMI_GET_POLICY, block);
  FLASH_POLICY_BLOCK out;
  std::memcpy(&out, Os(block), sizeof out);
  return out;
}

FLASH_METHOD_BLOCK OstrelBoard::SetMethod(uint8_t operation, uint32_t mask, uint64_t capsule_address, uint32_t size,
                                          uint64_t block, const char* file_name) {
  FLASH_METHOD_BLOCK request{};
  request.Update.Operation = operation;
  request.Update.RegionMask = mask;
  // Name carries either a file name or, in its first 8 bytes, the capsule address. A name of 16
  // characters fills it without a terminator, and an empty string leaves it all zero.
  if (file_name != nullptr)
    std::memcpy(request.Update.Name, file_name, std::min<size_t>(16, std::strlen(file_name)));
  else
    std::memcpy(request.Update.Name, &capsule_address, 8);
  request.Update.ImageSize = size;
  // Neither preset is zero, so a zero in the returned block was written by the handler.
  request.Status = 0xAA;
  request.Handle = 0xAAAAAAAA;
  std::memcpy(Os(block), &request, sizeof request);
  RaiseSmi(SECURE_FLASH_SMI_SET_METHOD, block);
  FLASH_METHOD_BLOCK out;
  std::memcpy(&out, Os(block), sizeof out);
  return out;
}

EFI_STATUS OstrelBoard::AuthenticateBuffer() {
  // Local copies are passed because the call takes the addresses of both pointers; image_buffer
  // itself cannot be moved by it.
  UINT8* image = image_buffer;
  UINT8* header = nullptr;
  return secure_flash->Authenticate(&image, &header);
}

bool OstrelBoard::Verify(const Bytes& file) {
  if (!Upload(file)) return false;
  const FLASH_METHOD_BLOCK result = SetMethod(SECURE_FLASH_OP_FLASH, 7);
  // The status is what shows success, as the preset handle is non-zero too.
  return result.Status == 0 && result.Handle != 0;
}

const Keys& TestKeys() {
  // The function-local static generates the keys on first use, so payloads and capsules made in
  // different tests of one program match each other.
  static const Keys keys = [] {
    Keys k;
    k.platform = capsule::GenerateRsaKey(2048);
    k.other = capsule::GenerateRsaKey(2048);
    k.platform_cert = capsule::SelfSignedCertificate(k.platform, "Zelk Platform Key");
    k.other_cert = capsule::SelfSignedCertificate(k.other, "Someone Else");
    return k;
  }();
  return keys;
}

// Carries the bare RSA modulus, where CertPayload carries the whole DER certificate; the type GUID
// in front tells them apart.
Bytes RsaKeyPayload(const capsule::KeyPtr& key) {
  return capsule::PlatformKeyPayload(capsule::kCertRsa2048Guid, capsule::Modulus(key.get()));
}

Bytes CertPayload(const capsule::CertPtr& cert) {
  return capsule::PlatformKeyPayload(capsule::kCertX509Guid, capsule::CertificateDer(cert.get()));
}

capsule::SignOptions RsaSign(const capsule::KeyPtr& key, uint32_t flags) {
  capsule::SignOptions sign;
  sign.key = key;
  sign.flags = flags;
  return sign;
}

capsule::SignOptions Pkcs7Sign(const capsule::KeyPtr& key, const capsule::CertPtr& cert, const std::string& digest) {
  capsule::SignOptions sign;
  sign.form = capsule::SignatureForm::kPkcs7;
  sign.key = key;
  sign.signer = cert;
  sign.digest = digest;
  return sign;
}

Bytes MakeCapsule(const CapsuleSpec& spec) {
  std::vector<uint8_t> image = capsule::BuildFlashImage(spec.image);
  Bytes out;
  std::string error;
  const auto layout = spec.layout.empty() ? capsule::DefaultLayout(0xFE000000) : spec.layout;
  // A build failure is reported with the library's error text, but the caller still receives out
  // as it stands.
  EXPECT_TRUE(capsule::BuildCapsule(image, layout, spec.sign, &out, &error)) << error;
  return out;
}

const Bytes& DefaultCapsule() {
  static const Bytes file = MakeCapsule({RsaSign(TestKeys().platform), {}, {}});
  return file;
}

}  // namespace ostrel_test
