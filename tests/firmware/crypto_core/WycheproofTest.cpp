// Wycheproof RSA PKCS#1 v1.5 and PSS 2048-bit vectors through the RSA operation and the block
// checks, as VerifyPkcs1 chains them: the signature must be exactly k bytes (RFC 8017 8.2.2
// step 1), RSAVP1, then the v1.5 or PSS check of the block. The message digest comes from
// OpenSSL, since the service receives digests, not messages.
#include "DeliberateDifferences.h"
#include "TestSupport.h"

#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/Rsa.h"

namespace crypto_test {
namespace {

const WycheproofCase kCases[] = {
#include "WycheproofCases.inc"
};

class Wycheproof : public ArenaTest {
 protected:
  bool OurVerdict(const WycheproofCase& C) {
    Bytes Modulus = FromHex(C.Modulus), Exponent = FromHex(C.Exponent), Sig = FromHex(C.Sig);
    Bytes Digest = OpensslDigest(C.Sha, FromHex(C.Msg));
    size_t Lead = 0;
    while (Lead < Modulus.size() && Modulus[Lead] == 0) ++Lead;
    Modulus.erase(Modulus.begin(), Modulus.begin() + Lead);
    if (Sig.size() != Modulus.size()) return false;
    Bytes Block(Modulus.size());
    UINTN Size = 0;
    if (!RsaPublicOperation(Modulus.data(), Modulus.size(), Exponent.data(), Exponent.size(), Sig.data(), Sig.size(),
                            Block.data(), Block.size(), &Size)) {
      return false;
    }
    if (C.SaltLength < 0) return Pkcs1v15CheckBlock(Block.data(), Size, Digest.data(), Digest.size()) == EFI_SUCCESS;
    unsigned Bits = (unsigned)(8 * Modulus.size() - __builtin_clz(Modulus[0]) + 24);
    return PssCheckBlock(Block.data(), Size, Bits, Digest.data(), Digest.size(), (UINTN)C.SaltLength) == EFI_SUCCESS;
  }
};

TEST_F(Wycheproof, VerdictsMatchExceptTheDeliberateDifferences) {
  std::vector<size_t> RowUse(kDeliberateDifferenceCount, 0);
  size_t Checked = 0;
  for (const WycheproofCase& C : kCases) {
    bool Ours = OurVerdict(C);
    const DeliberateDifference* Row = nullptr;
    for (size_t I = 0; I < kDeliberateDifferenceCount; ++I) {
      if (kDeliberateDifferences[I].Matches(C)) {
        Row = &kDeliberateDifferences[I];
        ++RowUse[I];
        break;
      }
    }
    std::string Where = std::string(C.File) + " tcId " + std::to_string(C.TcId) + " (" + C.Result + ", " + C.Flags + ")";
    if (Row != nullptr) {
      EXPECT_EQ(Ours, Row->OurVerdict) << Where << ": rule \"" << Row->Rule << "\"";
    } else if (std::string(C.Result) == "valid") {
      EXPECT_TRUE(Ours) << Where;
    } else if (std::string(C.Result) == "invalid") {
      EXPECT_FALSE(Ours) << Where;
    }
    ++Checked;
  }
  EXPECT_GT(Checked, 900u) << "vector files missing";
  for (size_t I = 0; I < kDeliberateDifferenceCount; ++I) {
    EXPECT_GT(RowUse[I], 0u) << "stale row: " << kDeliberateDifferences[I].Selection;
  }
}

}  // namespace
}  // namespace crypto_test
