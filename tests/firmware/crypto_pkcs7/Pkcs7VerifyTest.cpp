// Verification (operations 1 and 4): message forms, content and digests, signature schemes,
// chain rules and trust anchors, on openssl-made messages and the PKITS S/MIME signatures.
#include <algorithm>
#include <cstdio>

#include "tests/firmware/crypto_pkcs7/Pkcs7TestSupport.h"

namespace {

// The status for a refused message. A message of zero length is reported differently, as
// PKCS7_STATUS_NO_INPUT.
constexpr EFI_STATUS kFail = EFI_SECURITY_VIOLATION;

// Selects what is handed over as data: null pointers, the content itself, its digest, or the
// content with one bit changed.
enum class Data { None, Content, ContentDigest, Other };

// One table row. The last field is only printed when the row fails, next to the message name.
struct VerifyCase {
  const char* message;
  const char* anchor;  // fixture name, or "" for none
  Data data;
  EFI_STATUS expected;
  const char* why;
};

class Pkcs7VerifyTest : public ArenaTest {
 protected:
  Bytes DataFor(Data kind) {
    switch (kind) {
      case Data::None:
        return {};
      case Data::Content:
        return Fixture("content.bin");
      case Data::ContentDigest:
        return Fixture("content.sha256");
      case Data::Other: {
        Bytes other = Fixture("content.bin");
        // Flipping a bit keeps the length equal to the real content, so only a comparison of
        // values or digests can tell the two apart.
        other[0] ^= 0x20;
        return other;
      }
    }
    return {};
  }
  EFI_STATUS Run(const VerifyCase& c, uint8_t op) {
    // An empty name becomes an empty vector, which Verify turns into a null anchor with size 0.
    Bytes anchor = c.anchor[0] ? Fixture(c.anchor) : Bytes();
    // No data means null for both the data and size pointers. VerifyWithData would instead pass
    // the addresses of a null buffer and a zero size, which is a different call.
    if (c.data == Data::None) {
      return VerifyNoData(Fixture(c.message), anchor, op);
    }
    return VerifyWithData(Fixture(c.message), anchor, op, DataFor(c.data));
  }
};

TEST_F(Pkcs7VerifyTest, MessagesAndContent) {
  const VerifyCase cases[] = {
      {"msg_detached.p7", "root.der", Data::Content, EFI_SUCCESS, "detached, content given"},
      {"msg_detached.p7", "root.der", Data::ContentDigest, EFI_SUCCESS, "detached, content digest given"},
      {"msg_detached.p7", "root.der", Data::Other, kFail, "detached, other content"},
      {"msg_detached.p7", "root.der", Data::None, kFail, "detached without data has nothing to bind"},
      {"msg_attached.p7", "root.der", Data::None, EFI_SUCCESS, "attached"},
      {"msg_attached.p7", "root.der", Data::Content, EFI_SUCCESS, "attached, same data"},
      {"msg_attached.p7", "root.der", Data::Other, kFail, "attached, data differs from content"},
      {"msg_detached_noattr.p7", "root.der", Data::ContentDigest, EFI_SUCCESS, "no attributes, digest given"},
      {"msg_detached_noattr.p7", "root.der", Data::Content, kFail, "no attributes: data must be the digest"},
      {"msg_attached_noattr.p7", "root.der", Data::None, EFI_SUCCESS, "attached, no attributes"},
      {"msg_bare.p7", "root.der", Data::None, EFI_SUCCESS, "bare SignedData"},
      {"msg_sha1.p7", "root.der", Data::None, EFI_SUCCESS, "SHA-1 digest"},
      {"msg_sha384.p7", "root.der", Data::None, EFI_SUCCESS, "SHA-384"},
      {"msg_sha512.p7", "root.der", Data::None, EFI_SUCCESS, "SHA-512"},
      {"msg_pss.p7", "root.der", Data::None, EFI_SUCCESS, "RSASSA-PSS salt 8"},
      {"msg_pss_salt20.p7", "root.der", Data::None, kFail, "RSASSA-PSS salt 20"},
      {"msg_timestamped.p7", "root.der", Data::None, EFI_SUCCESS, "time-stamp token is not needed for op 1"},
      {"msg_other_type.p7", "root.der", Data::None, EFI_SUCCESS, "content type 1.2.3.4.5"},
      {"msg_other_type.p7", "root.der", Data::Content, EFI_SUCCESS, "content type 1.2.3.4.5, same data"},
      {"msg_indirect.p7", "root.der", Data::None, EFI_SUCCESS, "Authenticode indirect data"},
      {"msg_indirect.p7", "unrelated.der", Data::None, kFail, "indirect data, other anchor"},
      {"msg_nocerts.p7", "root.der", Data::None, kFail, "no certificates: no signer"},
      {"msg_nocerts.p7", "", Data::None, kFail, "no certificates, no anchor"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c, Pkcs7OpVerify), c.expected) << c.message << ": " << c.why;
  }
}

// Covers which certificates may issue others and how deep a chain may go. Several messages appear
// both with and without an anchor, because a broken link or an exceeded path length must be
// refused even when no anchor is asked for.
TEST_F(Pkcs7VerifyTest, ChainRules) {
  const VerifyCase cases[] = {
      {"msg_attached.p7", "", Data::None, EFI_SUCCESS, "no anchor: the walk decides"},
      {"msg_full.p7", "root.der", Data::None, EFI_SUCCESS, "root inside the message"},
      {"msg_direct.p7", "root.der", Data::None, EFI_SUCCESS, "signer issued by the anchor itself"},
      {"msg_pathlen_ok.p7", "root.der", Data::None, EFI_SUCCESS, "path length 0, signer below"},
      {"msg_pathlen_bad.p7", "root.der", Data::None, kFail, "path length 0 with an intermediate below"},
      {"msg_pathlen_bad.p7", "", Data::None, kFail, "path length is checked without an anchor too"},
      {"msg_nobc.p7", "root.der", Data::None, kFail, "v3 intermediate without basic constraints"},
      {"msg_nokcs.p7", "root.der", Data::None, kFail, "key usage without keyCertSign"},
      {"msg_v1.p7", "v1root.der", Data::None, EFI_SUCCESS, "version 1 certificates"},
      {"msg_expired.p7", "oldroot.der", Data::None, EFI_SUCCESS, "expired chain: dates are not checked"},
      {"msg_forged.p7", "root.der", Data::None, kFail, "signer certificate not signed by its issuer"},
      {"msg_forged.p7", "", Data::None, kFail, "forged link without anchor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c, Pkcs7OpVerify), c.expected) << c.message << ": " << c.why;
  }
  // Operation 4 has to reach the same verdict as operation 1 on every row, so the table is shared
  // and a new row must hold for both.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c, Pkcs7OpChainCheck), c.expected) << c.message << " (op 4): " << c.why;
  }
}

// An anchor may be a certificate, a list of certificates or a digest record. A digest can only
// match a certificate that is at hand: the root's SHA-512 record passes with msg_full.p7, which
// carries the root, and fails with msg_attached.p7, which does not.
TEST_F(Pkcs7VerifyTest, TrustAnchors) {
  const VerifyCase cases[] = {
      {"msg_attached.p7", "unrelated.der", Data::None, kFail, "anchor outside the chain"},
      {"msg_attached.p7", "anchor_list.der", Data::None, EFI_SUCCESS, "second certificate of an anchor list"},
      {"msg_attached.p7", "inter.der", Data::None, EFI_SUCCESS, "anchor identical to a chain certificate"},
      {"msg_attached.p7", "leaf.der", Data::None, EFI_SUCCESS, "anchor identical to the signer"},
      {"msg_full.p7", "anchor_root_sha256.bin", Data::None, EFI_SUCCESS, "SHA-256 digest of the root TBS"},
      {"msg_full.p7", "anchor_root_sha384.bin", Data::None, EFI_SUCCESS, "SHA-384 digest anchor"},
      {"msg_attached.p7", "anchor_root_sha512.bin", Data::None, kFail, "root is not in the message"},
      {"msg_full.p7", "anchor_root_sha512.bin", Data::None, EFI_SUCCESS, "SHA-512 digest of a walked root"},
      {"msg_attached.p7", "anchor_inter_sha512.bin", Data::None, EFI_SUCCESS, "digest of the intermediate"},
      {"msg_direct.p7", "anchor_inter_sha256.bin", Data::None, kFail, "digest of a certificate not walked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c, Pkcs7OpVerify), c.expected) << c.message << ": " << c.why;
  }
  // A flipped digest byte fails; the 16 bytes after the digest are not read.
  Bytes digest = Fixture("anchor_root_sha256.bin");
  // The record is 48 bytes, a 32-byte SHA-256 digest and 16 more, so index 40 lies in the unread
  // tail while index 5 below lies in the digest.
  Bytes tail = digest;
  tail[40] ^= 0xFF;
  EXPECT_EQ(VerifyNoData(Fixture("msg_full.p7"), tail, Pkcs7OpVerify), EFI_SUCCESS);
  digest[5] ^= 0x01;
  EXPECT_EQ(VerifyNoData(Fixture("msg_full.p7"), digest, Pkcs7OpVerify), kFail);
  // Lengths other than 48/64/80 (here 56 and 32) are no anchor at all.
  Bytes root512 = Fixture("anchor_root_sha512.bin");
  EXPECT_EQ(VerifyNoData(Fixture("msg_full.p7"), Bytes(root512.begin(), root512.begin() + 56), Pkcs7OpVerify), kFail);
  // 32 bytes is the bare size of a SHA-256 digest, yet without the 16 bytes after it the length is
  // not accepted.
  EXPECT_EQ(VerifyNoData(Fixture("msg_full.p7"), Bytes(root512.begin(), root512.begin() + 32), Pkcs7OpVerify), kFail);
}

TEST_F(Pkcs7VerifyTest, TamperedMessagesAreRefused) {
  Bytes message = Fixture("msg_attached.p7");
  Bytes content = Fixture("content.bin");
  // The untouched message must pass first, otherwise the refusals below would prove nothing about
  // the changes.
  ASSERT_EQ(VerifyNoData(message, Fixture("root.der"), Pkcs7OpVerify), EFI_SUCCESS);
  // Flip one bit at a spread of positions (certificates, attributes, content, signature): every
  // one either breaks the encoding or a check. Never a crash, never a pass. The one exception is
  // the SignerInfo's issuerAndSerialNumber, which nobody signs: a changed string tag there still
  // names the same signer (names compare attribute types and value bytes).
  size_t sidStart = 0, sidEnd = 0;
  // The fixture holds two decimal offsets, the start and the exclusive end of the signer
  // identifier within the message.
  ASSERT_EQ(std::sscanf(FixtureText("msg_attached.sid").c_str(), "%zu %zu", &sidStart, &sidEnd), 2);
  for (size_t pos = 0; pos < message.size(); pos += 3) {
    // Each round starts from the intact message, so exactly one bit differs.
    Bytes bad = message;
    bad[pos] ^= 0x01;
    EFI_STATUS status = VerifyNoData(bad, Fixture("root.der"), Pkcs7OpVerify);
    // Inside the identifier either status is accepted, but the call still runs and Verify still
    // checks the arena.
    if (pos < sidStart || pos >= sidEnd) {
      EXPECT_EQ(status, kFail) << "bit flipped at " << pos;
    }
  }
  // Cuts the message at 0, 17, 34 and so on. The cut at 0 gives an empty vector, hence a null
  // pointer and the no-input status; every longer prefix is a failed check.
  for (size_t n = 0; n < message.size(); n += 17) {
    EXPECT_EQ(VerifyNoData(Bytes(message.begin(), message.begin() + n), Fixture("root.der"), Pkcs7OpVerify),
              n == 0 ? PKCS7_STATUS_NO_INPUT : kFail);
  }
  Bytes trailing = message;
  // One extra byte after a complete message is enough for refusal: the encoding has to fill the
  // buffer exactly.
  trailing.push_back(0);
  EXPECT_EQ(VerifyNoData(trailing, Fixture("root.der"), Pkcs7OpVerify), kFail);
}

TEST_F(Pkcs7VerifyTest, IndirectDataDigestIsSigned) {
  // The image digest inside SpcIndirectDataContent is part of what the signer signed.
  Bytes message = Fixture("msg_indirect.p7");
  Bytes digest = Fixture("content.sha256");
  // Finds the raw digest bytes inside the encoded message. The assertion must stop the test when
  // they are absent, since the end iterator may not be dereferenced.
  auto at = std::search(message.begin(), message.end(), digest.begin(), digest.end());
  ASSERT_NE(at, message.end());
  *at ^= 0x01;
  EXPECT_EQ(VerifyNoData(message, Fixture("root.der"), Pkcs7OpVerify), kFail);
}

TEST_F(Pkcs7VerifyTest, PkitsSmimeSignatures) {
  if (!HaveSharedTestData()) {
    GTEST_SKIP() << "shared/testdata not present";
  }
  const std::pair<const char*, EFI_STATUS> cases[] = {
      {"SignedValidSignaturesTest1", EFI_SUCCESS},
      {"SignedValidpathLenConstraintTest7", EFI_SUCCESS},
      {"SignedInvalidCASignatureTest2", kFail},
      {"SignedInvalidEESignatureTest3", kFail},
      {"SignedInvalidMissingbasicConstraintsTest1", kFail},
  };
  Bytes anchor = SharedTestData("x509/pkits/TrustAnchorRootCertificate.crt");
  for (const auto& [name, expected] : cases) {
    std::string base = std::string("pkcs7/pkits_smime/") + name;
    Bytes message = SharedTestData(base + ".p7s");
    Bytes content = SharedTestData(base + ".content.txt");
    // SharedTestData returns empty bytes for a missing file without reporting it, and a row
    // expecting kFail could then pass for the wrong reason.
    ASSERT_FALSE(message.empty() || content.empty()) << name;
    EXPECT_EQ(VerifyWithData(message, anchor, Pkcs7OpVerify, content), expected) << name;
  }
}

// Certificate-only bundles and enveloped data have no signer to check, so the operations that
// return certificates must refuse them just as verification does.
TEST_F(Pkcs7VerifyTest, MessagesWithoutSignerOrNotSignedData) {
  if (!HaveSharedTestData()) {
    GTEST_SKIP() << "shared/testdata not present";
  }
  for (const char* name : {"amazon-roots.der", "amazon-roots.p7b", "enveloped.der"}) {
    Bytes message = SharedTestData(std::string("pkcs7/misc/") + name);
    ASSERT_FALSE(message.empty()) << name;
    for (uint8_t op : {Pkcs7OpVerify, Pkcs7OpSignerCertificate, Pkcs7OpUsedCertificates}) {
      // Buffer, pointer and size are made anew for each operation because the call receives the
      // addresses of the last two.
      Bytes out(64);
      UINT8* data = out.data();
      UINTN size = out.size();
      EXPECT_EQ(Verify(message, {}, op, &data, &size), kFail) << name << " op " << int(op);
    }
  }
}

}  // namespace

namespace {

// A smaller arena runs out in the middle of the work: the call fails as a failed check and gives
// back every block it took on the way.
TEST_F(Pkcs7VerifyTest, ArenaExhaustionFailsCleanly) {
  Bytes message = Fixture("msg_full.p7");
  Bytes root = Fixture("root.der");
  bool sawFailure = false, sawSuccess = false;
  // The sizes run from far too small up to the full 64 KiB buffer, and none may exceed arena_.
  for (UINTN size : {2048u, 4096u, 6144u, 8192u, 12288u, 16384u, 65536u}) {
    // Replaces the arena from SetUp with one over the first bytes of the same buffer. Nothing may
    // be in use at this point, which the check in Verify has confirmed for the previous round.
    CryptoArenaInit(arena_, size);
    EFI_STATUS status = VerifyNoData(message, root, Pkcs7OpVerify);
    // The exact memory need is not pinned down, so each size may pass or fail, but no other status
    // is allowed.
    EXPECT_TRUE(status == EFI_SUCCESS || status == EFI_SECURITY_VIOLATION) << size;
    sawFailure |= status == EFI_SECURITY_VIOLATION;
    sawSuccess |= status == EFI_SUCCESS;
  }
  // Both outcomes must occur, which shows that the sizes lie on both sides of the real need. If
  // the need changes a lot, adjust the list.
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

}  // namespace
