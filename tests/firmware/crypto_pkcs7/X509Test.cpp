// Certificate parsing, issuer rules and certificate signature checks, on openssl-made
// certificates and on the real-world / odd certificates of shared/testdata.
#include <memory>

#include "firmware/crypto/X509.h"
#include "tests/firmware/crypto_pkcs7/Pkcs7TestSupport.h"

namespace {

class X509Test : public ArenaTest {
 protected:
  // Parsed certificate kept with its bytes.
  struct Parsed {
    Bytes der;
    X509_CERTIFICATE cert;
    bool ok;
  };
  static std::unique_ptr<Parsed> Parse(const Bytes& der) {
    auto p = std::make_unique<Parsed>();
    p->der = der;
    p->ok = X509ParseCertificate(p->der.data(), p->der.size(), &p->cert) && p->cert.DerSize == p->der.size();
    return p;
  }
  static std::string Text(const uint8_t* p, size_t n) { return std::string((const char*)p, n); }
};

TEST_F(X509Test, FieldsOfOpensslCertificates) {
  auto root = Parse(Fixture("root.der"));
  auto pl0 = Parse(Fixture("pl0.der"));
  auto leaf = Parse(Fixture("leaf.der"));
  auto v1 = Parse(Fixture("v1leaf.der"));
  auto nokcs = Parse(Fixture("nokcs.der"));
  auto mail = Parse(Fixture("mail.der"));
  for (auto* p : {root.get(), pl0.get(), leaf.get(), v1.get(), nokcs.get(), mail.get()}) {
    ASSERT_TRUE(p->ok);
  }
  EXPECT_EQ(root->cert.Version, 3u);
  EXPECT_TRUE(root->cert.HasBasicConstraints && root->cert.IsCa && !root->cert.HasPathLength);
  EXPECT_TRUE(root->cert.HasKeyUsage && root->cert.KeyCertSign);
  EXPECT_TRUE(X509NameEqual(&root->cert.Subject, &root->cert.Issuer));
  EXPECT_TRUE(pl0->cert.HasPathLength);
  EXPECT_EQ(pl0->cert.PathLength, 0u);
  EXPECT_TRUE(leaf->cert.HasBasicConstraints && !leaf->cert.IsCa);
  EXPECT_TRUE(nokcs->cert.HasKeyUsage && !nokcs->cert.KeyCertSign);
  EXPECT_EQ(v1->cert.Version, 1u);
  EXPECT_FALSE(v1->cert.HasBasicConstraints || v1->cert.HasKeyUsage);

  // Subject "/C=DE/O=Board Test/CN=Board Test Signer" in order, with type codes.
  const X509_NAME& subject = leaf->cert.Subject;
  ASSERT_EQ(subject.Count, 3u);
  EXPECT_EQ(subject.Attributes[0].Type, X509AttributeCountry);
  EXPECT_EQ(Text(subject.Attributes[0].Value, subject.Attributes[0].ValueSize), "DE");
  EXPECT_EQ(subject.Attributes[1].Type, X509AttributeOrganization);
  EXPECT_EQ(subject.Attributes[2].Type, X509AttributeCommonName);
  EXPECT_EQ(Text(subject.Attributes[2].Value, subject.Attributes[2].ValueSize), "Board Test Signer");
  EXPECT_EQ(mail->cert.Subject.Count, 2u);
  EXPECT_EQ(Text(mail->cert.Subject.Email, mail->cert.Subject.EmailSize), "signer@example.com");

  // The modulus against openssl's own print of it; TBS lies inside the DER.
  const UINT8* modulus = nullptr;
  UINTN modulusSize = 0, bits = 0;
  X509ModulusMagnitude(&leaf->cert, &modulus, &modulusSize, &bits);
  EXPECT_EQ(Bytes(modulus, modulus + modulusSize), HexToBytes(FixtureText("leaf.modulus")));
  EXPECT_EQ(bits, 2048u);
  EXPECT_GT(leaf->cert.Tbs, leaf->der.data());
  EXPECT_LT(leaf->cert.Tbs + leaf->cert.TbsSize, leaf->der.data() + leaf->der.size());

  EXPECT_TRUE(X509GetRsaModulus(leaf->der.data(), leaf->der.size(), &modulus, &modulusSize));
  EXPECT_EQ(modulusSize, 257u);  // as encoded: the sign byte is kept
  EXPECT_EQ(modulus[0], 0x00);
  CheckArenaEmpty();
  EXPECT_FALSE(X509GetRsaModulus(leaf->der.data(), leaf->der.size() - 1, &modulus, &modulusSize));
  CheckArenaEmpty();
}

TEST_F(X509Test, IssuerRules) {
  struct Case {
    const char* cert;
    UINTN below;
    bool valid;
  };
  const Case cases[] = {
      {"root.der", 5, true},      // CA, no path length
      {"pl0.der", 0, true},       // path length 0, signer directly below
      {"pl0.der", 1, false},      // one intermediate below is one too many
      {"nobc.der", 0, false},     // v3 without basic constraints
      {"nokcs.der", 0, false},    // key usage without keyCertSign
      {"leaf.der", 0, false},     // CA:FALSE
      {"v1root.der", 0, true},    // v1: no extensions at all
  };
  for (const auto& c : cases) {
    auto p = Parse(Fixture(c.cert));
    ASSERT_TRUE(p->ok) << c.cert;
    EXPECT_EQ(X509IsValidIssuer(&p->cert, c.below), c.valid) << c.cert << " below=" << c.below;
  }
}

TEST_F(X509Test, CertificateSignatures) {
  auto root = Parse(Fixture("root.der"));
  auto inter = Parse(Fixture("inter.der"));
  auto leaf = Parse(Fixture("leaf.der"));
  auto leaf384 = Parse(Fixture("leaf384.der"));
  auto unrelated = Parse(Fixture("unrelated.der"));
  EXPECT_TRUE(X509IsSignedBy(&root->cert, &root->cert));
  EXPECT_TRUE(X509IsSignedBy(&inter->cert, &root->cert));
  EXPECT_TRUE(X509IsSignedBy(&leaf->cert, &inter->cert));
  EXPECT_TRUE(X509IsSignedBy(&leaf384->cert, &inter->cert));
  EXPECT_FALSE(X509IsSignedBy(&leaf->cert, &root->cert));
  EXPECT_FALSE(X509IsSignedBy(&inter->cert, &unrelated->cert));
  // One flipped bit in the to-be-signed part breaks the signature.
  Bytes tampered = leaf->der;
  const X509_NAME_ATTRIBUTE& cn = leaf->cert.Subject.Attributes[2];
  tampered[cn.Value - leaf->der.data()] ^= 0x01;
  auto bad = Parse(tampered);
  ASSERT_TRUE(bad->ok);
  EXPECT_FALSE(X509IsSignedBy(&bad->cert, &inter->cert));
  CheckArenaEmpty();
}

// Hand-built PKCS#1 blocks signed with the intermediate's key (leaf_block_ok.der is byte for
// byte the certificate openssl made, which shows the blocks are built right).
TEST_F(X509Test, CertificateSignatureBlocks) {
  auto inter = Parse(Fixture("inter.der"));
  EXPECT_EQ(Fixture("leaf_block_ok.der"), Fixture("leaf.der"));
  const std::pair<const char*, bool> cases[] = {
      {"leaf_block_ok.der", true},
      {"leaf_block_type0.der", true},      // block type 0 with zero padding
      {"leaf_block_wrongoid.der", false},  // DigestInfo names SHA-512 for a sha256WithRSA signature
      {"leaf_block_trailing.der", false},  // a byte after the OCTET STRING
  };
  for (const auto& [name, signedOk] : cases) {
    auto cert = Parse(Fixture(name));
    ASSERT_TRUE(cert->ok) << name;
    EXPECT_EQ(X509IsSignedBy(&cert->cert, &inter->cert), signedOk) << name;
  }
  CheckArenaEmpty();
}

TEST_F(X509Test, RealWorldAndOddCertificates) {
  if (!HaveSharedTestData()) {
    GTEST_SKIP() << "shared/testdata not present";
  }
  struct Case {
    const char* file;
    bool parses;
  };
  const Case cases[] = {
      {"cryptography.io_leaf.der", true},
      {"rapidssl_sha256_ca_g3_intermediate.der", true},
      {"v1_cert_md5_rsa512.der", true},
      {"v1_selfsigned_rsa2048_sha256.der", true},
      {"negative_serial.der", true},
      {"alternate_rsa_sha1_oid.der", true},
      {"rsa_pss_selfsigned_saltlen222.der", true},
      {"badasn1time.der", false},
      {"invalid_version_7.der", false},
      {"two_basic_constraints.der", false},
      {"long_form_tag_name_attribute.der", false},
  };
  for (const auto& c : cases) {
    Bytes der = SharedTestData(std::string("x509/misc/") + c.file);
    ASSERT_FALSE(der.empty()) << c.file;
    auto p = Parse(der);
    EXPECT_EQ(p->ok, c.parses) << c.file;
    // Every truncation is refused without reading past the end (ASan builds check the reads).
    for (size_t n = 0; n < der.size(); n += 7) {
      Bytes cut(der.begin(), der.begin() + n);
      X509_CERTIFICATE cert;
      EXPECT_FALSE(X509ParseCertificate(cut.data(), cut.size(), &cert)) << c.file << " cut at " << n;
    }
  }
  auto leaf = Parse(SharedTestData("x509/misc/cryptography.io_leaf.der"));
  auto ca = Parse(SharedTestData("x509/misc/rapidssl_sha256_ca_g3_intermediate.der"));
  auto v1 = Parse(SharedTestData("x509/misc/v1_selfsigned_rsa2048_sha256.der"));
  auto md5 = Parse(SharedTestData("x509/misc/v1_cert_md5_rsa512.der"));
  auto oiw = Parse(SharedTestData("x509/misc/alternate_rsa_sha1_oid.der"));
  auto pss = Parse(SharedTestData("x509/misc/rsa_pss_selfsigned_saltlen222.der"));
  EXPECT_TRUE(X509IsSignedBy(&leaf->cert, &ca->cert));  // RSA-4096 key, signed with RSA-2048
  EXPECT_TRUE(X509IsValidIssuer(&ca->cert, 0));
  EXPECT_FALSE(X509IsValidIssuer(&ca->cert, 1));  // pathlen:0
  EXPECT_TRUE(X509IsSignedBy(&v1->cert, &v1->cert));
  EXPECT_EQ(v1->cert.Version, 1u);
  EXPECT_EQ(md5->cert.Version, 1u);
  EXPECT_FALSE(X509IsSignedBy(&oiw->cert, &oiw->cert));  // OIW OID is not a listed algorithm
  EXPECT_FALSE(X509IsSignedBy(&pss->cert, &pss->cert));  // PSS is not a certificate algorithm here
  CheckArenaEmpty();
}

TEST_F(X509Test, PkitsIssuerAndSignatureCases) {
  if (!HaveSharedTestData()) {
    GTEST_SKIP() << "shared/testdata not present";
  }
  auto load = [](const char* name) {
    auto p = Parse(SharedTestData(std::string("x509/pkits/") + name + ".crt"));
    EXPECT_TRUE(p->ok) << name;
    return p;
  };
  auto anchor = load("TrustAnchorRootCertificate");
  auto good = load("GoodCACert");
  // Its signature BIT STRING claims one unused bit: refused already by the parser.
  EXPECT_FALSE(Parse(SharedTestData("x509/pkits/BadSignedCACert.crt"))->ok);
  auto missingBc = load("MissingbasicConstraintsCACert");
  auto caFalse = load("basicConstraintsCriticalcAFalseCACert");
  auto noCertSign = load("keyUsageCriticalkeyCertSignFalseCACert");
  auto kuNotCritical = load("keyUsageNotCriticalCACert");
  auto validEe = load("ValidCertificatePathTest1EE");
  auto badEe = load("InvalidEESignatureTest3EE");
  if (HasFailure()) {
    return;
  }
  EXPECT_TRUE(X509IsSignedBy(&good->cert, &anchor->cert));
  EXPECT_TRUE(X509IsSignedBy(&validEe->cert, &good->cert));
  EXPECT_FALSE(X509IsSignedBy(&badEe->cert, &good->cert));
  EXPECT_TRUE(X509IsValidIssuer(&good->cert, 0));
  EXPECT_FALSE(X509IsValidIssuer(&missingBc->cert, 0));
  EXPECT_FALSE(X509IsValidIssuer(&caFalse->cert, 0));
  EXPECT_FALSE(X509IsValidIssuer(&noCertSign->cert, 0));
  EXPECT_TRUE(X509IsValidIssuer(&kuNotCritical->cert, 0));
  CheckArenaEmpty();
}

}  // namespace
