// A machine with the SMM core, SignatureVerifier and Ostrel started on it, reached as the OS
// reaches it: request blocks in OS memory and software SMIs 0x1D/0x1E/0x1F. Capsules come from
// the capsule tool's library, signed by OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "firmware/secure_flash/SecureFlashProtocol.h"
#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/board/FirmwareVolumes.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "tools/capsule/Capsule.h"
#include "tools/capsule/image/FlashImage.h"

namespace ostrel_test {

using capsule::Bytes;

// A small stand-in for the variable store, served through the SMM runtime-services table, for
// the one behaviour Brevane never shows: a size query that fails.
struct Variables {
  std::map<std::u16string, Bytes> values;  // by name (the GUIDs are checked per name)
  std::map<std::u16string, EFI_GUID> guids;
  bool size_query_fails = false;  // a zero-size read answers not found instead of buffer too small
  void Set(const std::u16string& name, const EFI_GUID& guid, const Bytes& data) {
    values[name] = data;
    guids[name] = guid;
  }
  const Bytes* Get(const std::u16string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

inline const EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline const EFI_GUID kCapsuleVariableGuid = {0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
inline const EFI_GUID kMonotonicCounterGuid = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
inline const EFI_GUID kFlashUpdGuid = {0x974231D5, 0xED4B, 0x44D1, {0x88, 0x70, 0xCE, 0x51, 0x5C, 0xC1, 0x4D, 0x68}};

// OS memory for the blocks and data the tests hand to the SMIs.
constexpr uint64_t kOsBlock = 0x08000000;     // request block
constexpr uint64_t kOsChunk = 0x08001000;     // 64 KiB chunk buffer
constexpr uint64_t kOsCapsule = 0x08100000;   // a whole capsule, for SetMethod with an address

struct BoardSetup {
  Bytes platform_key;                     // HOB payload; empty: no key
  std::vector<capsule::RomArea> layout;   // running layout HOB; empty: none
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  std::string module = "Ostrel";
  bool firmware_volumes = false;  // publish the flash's volumes (their header file wins over the HOB)
  bool test_variable_table = false;  // the stand-in table instead of Brevane
};

class OstrelBoard {
 public:
  OstrelBoard();
  ~OstrelBoard();
  EFI_STATUS Start(const BoardSetup& setup);

  sim::Machine machine;
  sim::smm::SmmCore core{machine};
  std::unique_ptr<sim::FirmwareVolumes> volumes;  // with BoardSetup::firmware_volumes
  Variables variables;  // with BoardSetup::test_variable_table

  // The variables Ostrel reads and writes, in Brevane (or the stand-in table). Set before Start
  // means present at boot; Set with an empty value deletes.
  void SetVariable(const std::u16string& name, const EFI_GUID& guid, const Bytes& data);
  std::optional<Bytes> GetVariable(const std::u16string& name, const EFI_GUID& guid);
  // Names of the variables under guid.
  std::vector<std::u16string> VariableNames(const EFI_GUID& guid);
  SECURE_FLASH_INTERFACE* secure_flash = nullptr;  // null when the module installed none
  uint8_t* image_buffer = nullptr;                 // where the interface pointed at start
  // Authenticate (through the interface) of what the image buffer holds.
  EFI_STATUS AuthenticateBuffer();

  // --- The OS side ---------------------------------------------------------------
  void RaiseSmi(uint8_t command, uint64_t block);
  uint8_t* Os(uint64_t pa) { return machine.RamPointer(pa); }
  // One LoadImage of Count bytes from DataAddress (the block at BlockAddress, status preset 0xAA).
  struct LoadResult {
    uint8_t status;
  };
  uint8_t LoadChunk(uint64_t data_address, uint32_t offset, uint32_t count, uint64_t block = kOsBlock);
  // The whole file in 64 KiB chunks through the chunk buffer, as the update library uploads it.
  bool Upload(const Bytes& file);
  FLASH_POLICY_BLOCK GetPolicy(uint64_t block = kOsBlock);
  // SetMethod with the 36-byte block; returns it as the SMI left it.
  FLASH_METHOD_BLOCK SetMethod(uint8_t operation, uint32_t mask, uint64_t capsule_address = 0, uint32_t size = 0,
                               uint64_t block = kOsBlock, const char* file_name = nullptr);
  // Upload then operation 4; true when verified (status 0, handle not 0).
  bool Verify(const Bytes& file);

 private:
  std::unique_ptr<sim::oem::BootVariableDriver> boot_variables_;
  SMM_VARIABLE_PROTOCOL* brevane_ = nullptr;
  bool table_ = false;
  std::vector<std::tuple<std::u16string, EFI_GUID, Bytes>> at_boot_;  // set before Start
};

// Keys and capsules shared by the tests of one program (made once).
struct Keys {
  capsule::KeyPtr platform, other;
  capsule::CertPtr platform_cert, other_cert;
};
const Keys& TestKeys();
Bytes RsaKeyPayload(const capsule::KeyPtr& key);
Bytes CertPayload(const capsule::CertPtr& cert);

// A signed capsule of the default image (optionally changed first) with these options.
struct CapsuleSpec {
  capsule::SignOptions sign;
  capsule::ImageOptions image;
  std::vector<capsule::RomArea> layout;  // empty: the board's default
};
Bytes MakeCapsule(const CapsuleSpec& spec);
// The platform-key-signed RSA capsule of the default image (made once).
const Bytes& DefaultCapsule();
capsule::SignOptions RsaSign(const capsule::KeyPtr& key, uint32_t flags = 0);
capsule::SignOptions Pkcs7Sign(const capsule::KeyPtr& key, const capsule::CertPtr& cert,
                               const std::string& digest = "sha256");

}  // namespace ostrel_test
