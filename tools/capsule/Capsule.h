// Builds and reads the board's signed capsule files (layout in CapsuleFormat.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/capsule/Keys.h"
#include "tools/capsule/image/Header.h"

namespace capsule {

enum class SignatureForm { kRsa, kPkcs7 };

struct SignOptions {
  SignatureForm form = SignatureForm::kRsa;
  // Header flags (bit 0 PSS, bit 1 header bytes signed, bit 2 chain signs the key only).
  uint32_t flags = 0;
  // RSA form: the capsule's own key; each chain key signs that key (the first entry the
  // platform accepts is used).
  KeyPtr key;
  std::vector<KeyPtr> chain_keys;
  // PKCS#7 form: the signer and its key, further certificates to carry, and the digest.
  CertPtr signer;
  std::vector<CertPtr> extra_certs;
  std::string digest = "sha256";  // sha256 | sha384 | sha512
  // Tests only: sign a layout that marks no area signed (the firmware refuses such capsules).
  bool allow_no_signed_area = false;
};

// Signs `image` (32 MiB; its embedded header file, when it has one, receives the header) with
// the layout and returns the capsule file (header + image).
bool BuildCapsule(std::vector<uint8_t>& image, const std::vector<RomArea>& layout, const SignOptions& options,
                  std::vector<uint8_t>* capsule, std::string* error);

// What `capsule show` reports.
struct CapsuleInfo {
  bool guid_ok = false;
  uint32_t header_size = 0, flags = 0, capsule_size = 0;
  uint16_t image_offset = 0, layout_offset = 0;
  uint32_t cert_length = 0;
  uint16_t cert_revision = 0, cert_type = 0;
  bool pkcs7 = false;
  Bytes modulus;  // RSA form
  unsigned chain_entries = 0;
  std::vector<RomArea> layout;
  bool has_firmware_id = false;
  std::string project_tag, major, minor;
  std::vector<std::string> problems;  // structural faults found
};
CapsuleInfo InspectCapsule(const std::vector<uint8_t>& capsule);

bool ReadFile(const std::string& path, std::vector<uint8_t>* data);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace capsule
