// Capsule authentication: capsules signed by OpenSSL (through the capsule tool) in both forms,
// with the platform key in each of its kinds, and capsules broken after signing.
#include <cstring>
#include <functional>

#include "OstrelBoard.h"
#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/Layout.h"

namespace ostrel_test {
namespace {

using capsule::kFlagChainKeyOnly;
using capsule::kFlagPss;
using capsule::kFlagSignHeader;

// Copies the value in host byte order and works at unaligned offsets. The file is never extended,
// so the four bytes from at must already exist.
void Put32(Bytes& file, size_t at, uint32_t value) { std::memcpy(&file[at], &value, 4); }
void Put16(Bytes& file, size_t at, uint16_t value) { std::memcpy(&file[at], &value, 2); }
constexpr size_t kImage = capsule::kHeaderSize;  // flash offset x is at file offset kImage + x

struct Case {
  const char* name;
  // Key and capsule are functions, not ready-made bytes, so that nothing is generated or signed
  // while the static table is being set up, but only when a case runs.
  std::function<Bytes()> key;  // platform key HOB payload
  std::function<Bytes()> capsule;
  EFI_STATUS expected;
};

const Keys& K() { return TestKeys(); }

Bytes ChainCapsule(uint32_t flags, const capsule::KeyPtr& chain) {
  capsule::SignOptions sign = RsaSign(K().other, flags);
  // The capsule is signed with the other key, so it can pass only through the chain: with the
  // platform key as second entry it is accepted, with the other key in both places it is refused.
  sign.chain_keys = {K().other, chain};  // the first entry is not the platform's: it is passed over
  return MakeCapsule({sign, {}, {}});
}

// Takes the file by value, so the caller's bytes stay intact. Flipping one bit guarantees a
// different byte whatever was there.
Bytes Changed(Bytes file, size_t at) {
  file[at] ^= 0x01;
  return file;
}

// Each row pairs a platform key with a capsule and the status that authentication must return.
// Offsets below kImage address the header, and layout entries are 24 bytes long from 0x250, so
// 0x250 + 24 * 3 + 20 is byte 20 of the fourth entry. Byte 21 may change freely because the
// default capsule does not sign its header, while the next row signs it with kFlagSignHeader and a
// change at 22 is refused.
const Case kCases[] = {
    {"RsaPkcs1v15", [] { return RsaKeyPayload(K().platform); }, [] { return DefaultCapsule(); }, EFI_SUCCESS},
    {"RsaPss", [] { return RsaKeyPayload(K().platform); },
     [] { return MakeCapsule({RsaSign(K().platform, kFlagPss), {}, {}}); }, EFI_SUCCESS},
    {"RsaHeaderSigned", [] { return RsaKeyPayload(K().platform); },
     [] { return MakeCapsule({RsaSign(K().platform, kFlagSignHeader | kFlagPss), {}, {}}); }, EFI_SUCCESS},
    {"RsaKeyDigestPlatformKey",
     [] { return capsule::PlatformKeyPayload(capsule::kCertSha256Guid, capsule::Sha256(capsule::Modulus(K().platform.get()))); },
     [] { return DefaultCapsule(); }, EFI_SUCCESS},
    {"RsaCertificatePlatformKey", [] { return CertPayload(K().platform_cert); }, [] { return DefaultCapsule(); },
     EFI_SUCCESS},
    {"RsaOtherKey", [] { return RsaKeyPayload(K().platform); },
     [] { return MakeCapsule({RsaSign(K().other), {}, {}}); }, EFI_SECURITY_VIOLATION},
    {"ChainOverCertificate", [] { return RsaKeyPayload(K().platform); }, [] { return ChainCapsule(0, K().platform); },
     EFI_SUCCESS},
    {"ChainOverKeyOnlyPss", [] { return RsaKeyPayload(K().platform); },
     [] { return ChainCapsule(kFlagChainKeyOnly | kFlagPss, K().platform); }, EFI_SUCCESS},
    {"ChainWithoutPlatformKey", [] { return RsaKeyPayload(K().platform); },
     [] { return ChainCapsule(0, K().other); }, EFI_SECURITY_VIOLATION},
    {"ChainEntryChangedAfterSigning", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(ChainCapsule(0, K().platform), 584 + 528 + 300); }, EFI_SECURITY_VIOLATION},
    {"Pkcs7CertificateKey", [] { return CertPayload(K().platform_cert); },
     [] { return MakeCapsule({Pkcs7Sign(K().platform, K().platform_cert), {}, {}}); }, EFI_SUCCESS},
    {"Pkcs7DigestKeySha384", [] {
       // The key is a SHA-256 digest although the capsule is signed with SHA-384: the two
       // algorithms are independent. The same GUID carries a digest of the modulus in
       // RsaKeyDigestPlatformKey, but one of the certificate here.
       return capsule::PlatformKeyPayload(capsule::kCertSha256Guid, capsule::CertificateTbsDigest(K().platform_cert.get()));
     },
     [] { return MakeCapsule({Pkcs7Sign(K().platform, K().platform_cert, "sha384"), {}, {}}); }, EFI_SUCCESS},
    {"Pkcs7HeaderSignedSha512", [] { return CertPayload(K().platform_cert); },
     [] {
       capsule::SignOptions sign = Pkcs7Sign(K().platform, K().platform_cert, "sha512");
       sign.flags = kFlagSignHeader;
       return MakeCapsule({sign, {}, {}});
     },
     EFI_SUCCESS},
    {"Pkcs7OtherSigner", [] { return CertPayload(K().platform_cert); },
     [] { return MakeCapsule({Pkcs7Sign(K().other, K().other_cert), {}, {}}); }, EFI_SECURITY_VIOLATION},
    {"Pkcs7WithModulusKey", [] { return RsaKeyPayload(K().platform); },
     [] { return MakeCapsule({Pkcs7Sign(K().platform, K().platform_cert), {}, {}}); }, EFI_UNSUPPORTED},
    // One byte of a signed area changed after signing, in each form.
    {"RsaSignedAreaChanged", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(DefaultCapsule(), kImage + 0x1234567); }, EFI_SECURITY_VIOLATION},
    {"Pkcs7SignedAreaChanged", [] { return CertPayload(K().platform_cert); },
     [] { return Changed(MakeCapsule({Pkcs7Sign(K().platform, K().platform_cert), {}, {}}), kImage + 0x20010); },
     EFI_SECURITY_VIOLATION},
    {"LayoutChanged", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(DefaultCapsule(), 0x250 + 24 * 3 + 20); }, EFI_SECURITY_VIOLATION},
    {"UnsignedAreaChanged", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(DefaultCapsule(), kImage + 0x1B80200); }, EFI_SUCCESS},
    {"UnsignedHeaderByteChanged", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(DefaultCapsule(), 21); }, EFI_SUCCESS},
    {"SignedHeaderByteChanged", [] { return RsaKeyPayload(K().platform); },
     [] { return Changed(MakeCapsule({RsaSign(K().platform, kFlagSignHeader), {}, {}}), 22); }, EFI_SECURITY_VIOLATION},
    // Header validity.
    {"ImageOffsetBelowHeaderSize", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // Moves the start of the image to 0xFF0, which lies inside the header.
       Put16(f, 28, 0xFF0);
       return f;
     },
     EFI_SECURITY_VIOLATION},
    {"RsaCertificateShorterThanItsData", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // One byte less than the 552 the certificate occupies, the smallest possible shortfall.
       Put32(f, 32, 551);
       return f;
     },
     EFI_SECURITY_VIOLATION},
    {"CertificateTypeNotGuid", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // The certificate starts at 32, and its 16-bit type follows a 4-byte length and a 2-byte
       // revision, hence offset 38.
       Put16(f, 38, 0x0002);
       return f;
     },
     EFI_SECURITY_VIOLATION},
    {"CapsuleSizeLowered", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // 0x2000000 is the length of the flash image alone, so the stated total falls short by the
       // size of the header.
       Put32(f, 24, 0x2000000);
       return f;
     },
     EFI_SECURITY_VIOLATION},
    {"LayoutOverlapsCertificate", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // The certificate ends at 32 + 552 = 584. This layout offset of 576 reaches eight bytes
       // back into it, where the default one is 0x250, or 592.
       Put16(f, 30, 32 + 552 - 8);
       return f;
     },
     EFI_SECURITY_VIOLATION},
    {"NoSignedArea", [] { return RsaKeyPayload(K().platform); },
     [] {
       capsule::SignOptions sign = RsaSign(K().platform);
       // Set along with the cleared attribute bits, so that the capsule is built with no signed
       // area at all. Its signature then covers none of the image, and the firmware must refuse
       // it.
       sign.allow_no_signed_area = true;
       auto layout = capsule::DefaultLayout();
       for (auto& area : layout) area.attributes &= ~capsule::kAttrSigned;
       return MakeCapsule({sign, {}, layout});
     },
     EFI_SECURITY_VIOLATION},
    {"SignedAreaPastTheImage", [] { return RsaKeyPayload(K().platform); },
     [] {
       Bytes f = DefaultCapsule();
       // Entry 13, counted from zero, is the last area and its size sits 12 bytes in. At 0x200000
       // it would end exactly with the flash.
       Put32(f, 0x250 + 24 * 13 + 12, 0x200001);  // the last area one byte longer than the flash
       return f;
     },
     EFI_SECURITY_VIOLATION},
    // Firmware identifier and placeholder keys.
    {"OtherProjectTag", [] { return RsaKeyPayload(K().platform); },
     [] {
       capsule::ImageOptions image;
       // A wrong tag gives EFI_SECURITY_VIOLATION, while the next case, with no identifier to
       // compare, gives EFI_INCOMPATIBLE_VERSION.
       image.project_tag = "Q4417";
       return MakeCapsule({RsaSign(K().platform), image, {}});
     },
     EFI_SECURITY_VIOLATION},
    {"NoFirmwareIdentifier", [] { return RsaKeyPayload(K().platform); },
     [] {
       auto layout = capsule::DefaultLayout();
       for (auto& area : layout) area.attributes &= ~capsule::kAttrFirmwareId8;
       return MakeCapsule({RsaSign(K().platform), {}, layout});
     },
     EFI_INCOMPATIBLE_VERSION},
    {"PlaceholderKey",
     [] {
       Bytes key(256, 0);
       // The capsule is the default one, which passes under the real platform key, so the
       // different status comes from the marker at the start of this key.
       std::memcpy(key.data(), "$BAD", 4);
       return capsule::PlatformKeyPayload(capsule::kCertRsa2048Guid, key);
     },
     [] { return DefaultCapsule(); }, EFI_INCOMPATIBLE_VERSION},
};

class AuthenticateCase : public ::testing::TestWithParam<Case> {};

// Runs each capsule twice over the same upload: directly through the interface, which reports the
// exact status, and then through the flash operation, which reports only 0 or 1.
TEST_P(AuthenticateCase, StatusThroughTheInterfaceAndOperation4ThroughTheSmis) {
  const Case& c = GetParam();
  OstrelBoard board;
  ASSERT_EQ(board.Start({c.key(), {}, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
  // The handle check at the end dereferences this pointer, so the test must stop here if the
  // interface is missing.
  ASSERT_NE(board.secure_flash, nullptr);
  const Bytes file = c.capsule();
  ASSERT_TRUE(board.Upload(file));
  EXPECT_EQ(board.AuthenticateBuffer(), c.expected);
  const FLASH_METHOD_BLOCK result = board.SetMethod(SECURE_FLASH_OP_FLASH, 7);
  EXPECT_EQ(result.Status, c.expected == EFI_SUCCESS ? 0 : 1);
  EXPECT_EQ(result.Handle != 0, c.expected == EFI_SUCCESS);
  // Holds for refused capsules too: both handles must then be zero, so no handle from a failed
  // operation remains in the interface.
  EXPECT_EQ(board.secure_flash->Handle, result.Handle);
}

INSTANTIATE_TEST_SUITE_P(Capsules, AuthenticateCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A bare flash image carries its header in the embedded file; the first matching file decides.
TEST(BareImage, VerifiedThroughItsEmbeddedHeader) {
  OstrelBoard board;
  ASSERT_EQ(board.Start({RsaKeyPayload(K().platform), {}, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
  const Bytes& file = DefaultCapsule();
  // Dropping the first kImage bytes removes the capsule header, so the copy inside the image is
  // the only one left to verify with.
  const Bytes image(file.begin() + kImage, file.end());
  ASSERT_TRUE(board.Upload(image));
  EXPECT_EQ(board.AuthenticateBuffer(), EFI_SUCCESS);
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7).Status, 0);
}

TEST(BareImage, FirstMatchingFileTooShortIsNotFoundEvenWithALaterCopy) {
  OstrelBoard board;
  ASSERT_EQ(board.Start({RsaKeyPayload(K().platform), {}, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
  const Bytes& file = DefaultCapsule();
  Bytes image(file.begin() + kImage, file.end());
  const long at = capsule::FindHeaderFile(image);
  // The result is used as an index right away, so a negative or zero position has to end the test
  // first.
  ASSERT_GT(at, 0);
  // A good copy of the file later in an unsigned area, and the first one cut short.
  std::memcpy(&image[0x1D00000], &image[at], capsule::kHeaderFileSize);
  // The file size is a 24-bit little-endian number at offset 20, so 0x20, 0x10, 0 reads as
  // 0x001020.
  image[at + 20] = 0x20;
  image[at + 21] = 0x10;  // 0x1020 bytes: less than the header + 44
  image[at + 22] = 0;
  ASSERT_TRUE(board.Upload(image));
  EXPECT_EQ(board.AuthenticateBuffer(), EFI_SECURITY_VIOLATION);
}

// Rollback: "ImageRollbackSetting" 2 refuses images older than 18.07.
struct RollbackCase {
  uint8_t setting;
  const char* minor;
  EFI_STATUS expected;
};

class Rollback : public ::testing::TestWithParam<RollbackCase> {};

TEST_P(Rollback, FirmwareIdentifierVersionAgainstTheSetting) {
  const RollbackCase& c = GetParam();
  OstrelBoard board;
  // The variable is stored before the board starts, so the setting is already in place when the
  // firmware comes up.
  board.SetVariable(u"ImageRollbackSetting", kSetupGuid, {c.setting});
  ASSERT_EQ(board.Start({RsaKeyPayload(K().platform), {}, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
  capsule::ImageOptions image;
  // Only the minor part changes between rows; the rest of the version stays at the default of
  // ImageOptions.
  image.minor = c.minor;
  ASSERT_TRUE(board.Upload(MakeCapsule({RsaSign(K().platform), image, {}})));
  EXPECT_EQ(board.AuthenticateBuffer(), c.expected);
  // Operation 4 refuses an older image outside the early-boot allowance; operation 2 takes it.
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7).Status, c.expected == EFI_SUCCESS ? 0 : 1);
  // Expected to succeed in every row, including minor 06 under setting 2, which the two checks
  // above refuse.
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
}

// Under setting 2 the rows sit just below, exactly on and above the limit, which shows that 07
// itself is accepted. Settings 0 and 1 both take the image that 2 refuses.
INSTANTIATE_TEST_SUITE_P(Versions, Rollback,
                         ::testing::Values(RollbackCase{2, "06", EFI_INCOMPATIBLE_VERSION},
                                           RollbackCase{2, "07", EFI_SUCCESS}, RollbackCase{2, "10", EFI_SUCCESS},
                                           RollbackCase{0, "06", EFI_SUCCESS}, RollbackCase{1, "06", EFI_SUCCESS}));

}  // namespace
}  // namespace ostrel_test
