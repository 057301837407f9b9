// Operations that hand out certificates, keys, lists and texts, the chain validation of
// operation 5, anchor-search mode and the time-stamp check.
#include <cstring>

#include "tests/firmware/crypto_pkcs7/Pkcs7TestSupport.h"

namespace {

constexpr EFI_STATUS kFail = EFI_SECURITY_VIOLATION;

class Pkcs7OperationsTest : public ArenaTest {
 protected:
  // Runs op with an output buffer; on success *out is the span the operation returned.
  // input is the data (content, digest or output buffer); empty gives a NULL data pointer.
  EFI_STATUS Output(const Bytes& p7, const Bytes& anchor, uint8_t op, Bytes* out, Bytes input = Bytes()) {
    buffer_ = input;
    UINT8* data = buffer_.empty() ? nullptr : buffer_.data();
    UINTN size = buffer_.size();
    EFI_STATUS status = Verify(p7, anchor, op, &data, &size);
    if (status == EFI_SUCCESS && out != nullptr) {
      out->assign(data, data + size);
    }
    returned_ = data;
    size_ = size;
    return status;
  }
  static Bytes Strip(Bytes modulus) {
    while (!modulus.empty() && modulus[0] == 0) {
      modulus.erase(modulus.begin());
    }
    return modulus;
  }
  static std::vector<std::pair<uint32_t, uint64_t>> ParseList(const UINT8* list, UINTN size) {
    std::vector<std::pair<uint32_t, uint64_t>> entries;
    EXPECT_EQ(size, 1u + list[0] * 12u);
    for (unsigned i = 0; i < list[0]; i++) {
      uint32_t length;
      uint64_t address;
      std::memcpy(&length, list + 1 + i * 12, 4);
      std::memcpy(&address, list + 5 + i * 12, 8);
      entries.push_back({length, address});
    }
    return entries;
  }
  Bytes buffer_;
  UINT8* returned_ = nullptr;
  UINTN size_ = 0;
};

TEST_F(Pkcs7OperationsTest, StatusRules) {
  Bytes garbage = {0x01, 0x02, 0x03};
  UINT8 byte = 0;
  UINT8* data = &byte;
  UINTN size = 1;
  // Operation 0 does not look at the message; a missing message is reported first.
  EXPECT_EQ(Verify(garbage, {}, Pkcs7OpNone, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pkcs7Verify(nullptr, 10, nullptr, 0, &data, &size, Pkcs7OpVerify), PKCS7_STATUS_NO_INPUT);
  EXPECT_EQ(Pkcs7Verify(garbage.data(), 0, nullptr, 0, &data, &size, Pkcs7OpSignerCertificate),
            PKCS7_STATUS_NO_INPUT);
  EXPECT_EQ(PKCS7_STATUS_NO_INPUT, ~(EFI_STATUS)0);
  Bytes message = Fixture("msg_attached.p7");
  for (int op : {20, 21, 255}) {
    EXPECT_EQ(Verify(message, Fixture("root.der"), (uint8_t)op, &data, &size), kFail) << op;
  }
  // "data required" operations refuse missing pointers.
  for (uint8_t op : {2, 3, 6, 7, 9, 14, 15, 17, 18, 19}) {
    EXPECT_EQ(Verify(message, Fixture("root.der"), op, nullptr, &size), kFail) << int(op);
    EXPECT_EQ(Verify(message, Fixture("root.der"), op, &data, nullptr), kFail) << int(op);
  }
}

TEST_F(Pkcs7OperationsTest, CertificatesAndKeys) {
  Bytes message = Fixture("msg_attached.p7");
  Bytes full = Fixture("msg_full.p7");
  Bytes out;
  ASSERT_EQ(Output(message, {}, Pkcs7OpSignerCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Fixture("leaf.der"));
  EXPECT_NE(returned_, buffer_.data());  // points into the message
  ASSERT_EQ(Output(message, {}, Pkcs7OpTopCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Fixture("inter.der"));
  ASSERT_EQ(Output(full, {}, Pkcs7OpTopCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Fixture("root.der"));
  ASSERT_EQ(Output(full, Fixture("root.der"), Pkcs7OpVerifyTopCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Fixture("root.der"));
  ASSERT_EQ(Output(message, Fixture("root.der"), Pkcs7OpVerifySignerCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Fixture("leaf.der"));
  EXPECT_EQ(Output(message, Fixture("unrelated.der"), Pkcs7OpVerifySignerCertificate, &out), kFail);

  Bytes leafModulus = HexToBytes(FixtureText("leaf.modulus"));
  ASSERT_EQ(Output(message, Fixture("root.der"), Pkcs7OpVerifySignerModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(out.size(), 257u);  // as encoded, with the sign byte
  EXPECT_EQ(Strip(out), leafModulus);
  ASSERT_EQ(Output(message, Fixture("root.der"), Pkcs7OpVerifyTopModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(Strip(out), HexToBytes(FixtureText("inter.modulus")));
  ASSERT_EQ(Output(full, {}, Pkcs7OpTopModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(Strip(out), HexToBytes(FixtureText("root.modulus")));
  ASSERT_EQ(Output(message, {}, Pkcs7OpSignerModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(Strip(out), leafModulus);

  // Operation 9 writes the SHA-256 of the signer's modulus (without sign byte) over the start of
  // the data buffer (here the content, 36 bytes).
  Bytes content = Fixture("content.bin");
  ASSERT_EQ(Output(message, Fixture("root.der"), Pkcs7OpVerifySignerKeyDigest, &out, content), EFI_SUCCESS);
  EXPECT_EQ(returned_, buffer_.data());
  EXPECT_EQ(out, Fixture("leaf.modulus.sha256"));
  EXPECT_EQ(buffer_[32], content[32]);
  EXPECT_EQ(Output(message, Fixture("root.der"), Pkcs7OpVerifySignerKeyDigest, &out), kFail) << "no buffer";
  // ... and verifies first: a detached message with the wrong digest fails.
  Bytes wrong = Fixture("content.sha256");
  wrong[0] ^= 1;
  EXPECT_EQ(Output(Fixture("msg_detached.p7"), Fixture("root.der"), Pkcs7OpVerifySignerKeyDigest, &out, wrong), kFail);
  EXPECT_EQ(Output(Fixture("msg_detached.p7"), Fixture("root.der"), Pkcs7OpVerifySignerKeyDigest, &out,
                   Fixture("content.sha256")),
            EFI_SUCCESS);
}

TEST_F(Pkcs7OperationsTest, OperationsWithoutVerification) {
  // A broken signature does not matter to operations 2, 6, 14 and 15; a broken chain does
  // matter to the walk of operation 3.
  Bytes message = Fixture("msg_attached.p7");
  Bytes signature = Fixture("msg_attached.p7");
  signature[signature.size() - 10] ^= 0x01;  // inside the signature value, the last element
  Bytes out;
  EXPECT_EQ(VerifyNoData(signature, Fixture("root.der"), Pkcs7OpVerify), kFail);
  EXPECT_EQ(Output(signature, {}, Pkcs7OpSignerCertificate, &out), EFI_SUCCESS);
  EXPECT_EQ(Output(signature, {}, Pkcs7OpTopModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(Output(signature, {}, Pkcs7OpSignerModulus, &out), EFI_SUCCESS);
  EXPECT_EQ(Output(Fixture("msg_forged.p7"), {}, Pkcs7OpTopCertificate, &out), kFail);
  EXPECT_EQ(Output(Fixture("msg_forged.p7"), {}, Pkcs7OpSignerCertificate, &out), EFI_SUCCESS);

  const std::pair<const char*, uint8_t> digests[] = {
      {"msg_sha1.p7", 0}, {"msg_attached.p7", 1}, {"msg_sha384.p7", 2}, {"msg_sha512.p7", 3}};
  for (const auto& [name, code] : digests) {
    ASSERT_EQ(Output(Fixture(name), {}, Pkcs7OpDigestAlgorithm, &out, Bytes(8, 0xEE)), EFI_SUCCESS) << name;
    EXPECT_EQ(size_, 1u) << name;
    EXPECT_EQ(buffer_[0], code) << name;
    EXPECT_EQ(buffer_[1], 0xEE) << name;
  }
}

TEST_F(Pkcs7OperationsTest, CertificateLists) {
  Bytes full = Fixture("msg_full.p7");  // leaf, inter, root, unrelated
  Bytes out;
  ASSERT_EQ(Output(full, {}, Pkcs7OpUsedCertificates, nullptr), EFI_SUCCESS);
  ASSERT_EQ(PoolBlocks().size(), 1u);
  EXPECT_EQ(returned_, PoolBlocks()[0]);
  auto used = ParseList(returned_, size_);
  ASSERT_EQ(used.size(), 3u);
  const char* expectedUsed[] = {"leaf.der", "inter.der", "root.der"};
  std::vector<Bytes> usedCerts;
  for (const auto& [length, address] : used) {
    const uint8_t* p = (const uint8_t*)(uintptr_t)address;
    EXPECT_GE(p, full.data());
    EXPECT_LE(p + length, full.data() + full.size());
    usedCerts.emplace_back(p, p + length);
  }
  // Message order: the list holds them in the order they appear in the message.
  for (const char* name : expectedUsed) {
    EXPECT_NE(std::find(usedCerts.begin(), usedCerts.end(), Fixture(name)), usedCerts.end()) << name;
  }
  ASSERT_EQ(Output(full, {}, Pkcs7OpUnusedCertificates, nullptr), EFI_SUCCESS);
  auto unused = ParseList(returned_, size_);
  ASSERT_EQ(unused.size(), 1u);
  const uint8_t* p = (const uint8_t*)(uintptr_t)unused[0].second;
  EXPECT_EQ(Bytes(p, p + unused[0].first), Fixture("unrelated.der"));
  // Every certificate of msg_attached is used: an empty list fails and allocates nothing.
  size_t blocks = PoolBlocks().size();
  EXPECT_EQ(Output(Fixture("msg_attached.p7"), {}, Pkcs7OpUnusedCertificates, nullptr), kFail);
  EXPECT_EQ(PoolBlocks().size(), blocks);
  EXPECT_EQ(Output(Fixture("msg_forged.p7"), {}, Pkcs7OpUsedCertificates, nullptr), kFail);
}

TEST_F(Pkcs7OperationsTest, SubjectNameText) {
  struct Case {
    const char* cert;
    size_t buffer;
    EFI_STATUS expected;
    const char* text;
  };
  const Case cases[] = {
      {"co.der", 64, EFI_SUCCESS, "C=DE, O=Board Test"},
      {"co.der", 8, EFI_SUCCESS, "C=DE, O"},  // cut to the buffer
      {"mail.der", 64, EFI_SUCCESS, "C=DE, O=Board Test/emailAddress=signer@example.com"},
      {"cn4.der", 4, kFail, nullptr},
      {"cn4.der", 5, EFI_SUCCESS, "Abcd"},
      {"leaf.der", 64, EFI_SUCCESS, "Board Test Signer"},
      {"co.der", 0, kFail, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> text(c.buffer + 1, 0xEE);  // one guard byte after the buffer
    UINT8* data = text.data();
    UINTN size = c.buffer;
    EXPECT_EQ(Verify(Fixture(c.cert), {}, Pkcs7OpSubjectName, &data, &size), c.expected) << c.cert << "/" << c.buffer;
    EXPECT_EQ(size, c.buffer) << "the data length is not changed";
    EXPECT_EQ(text[c.buffer], 0xEE) << c.cert << ": nothing written past the buffer";
    if (c.text != nullptr) {
      EXPECT_STREQ((const char*)text.data(), c.text);
    }
  }
  std::vector<uint8_t> text(64);
  UINT8* data = text.data();
  UINTN size = text.size();
  EXPECT_EQ(Verify(Fixture("msg_attached.p7"), {}, Pkcs7OpSubjectName, &data, &size), kFail) << "not a certificate";
}

TEST_F(Pkcs7OperationsTest, CertificateChainValidation) {
  struct Case {
    const char* chain;
    const char* anchor;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"chain_leaf_inter.der", "root.der", EFI_SUCCESS},
      {"inter.der", "root.der", EFI_SUCCESS},
      {"chain_pathlen_ok.der", "root.der", EFI_SUCCESS},
      {"chain_pathlen_bad.der", "root.der", kFail},
      {"chain_nobc.der", "root.der", kFail},
      {"leaf.der", "root.der", kFail},  // no link to the anchor
      {"chain_leaf_inter.der", "unrelated.der", kFail},
      {"chain_leaf_inter.der", "anchor_root_sha256.bin", kFail},  // a certificate anchor is required
  };
  for (const auto& c : cases) {
    UINT8* data = nullptr;
    UINTN size = 0;
    EXPECT_EQ(Verify(Fixture(c.chain), Fixture(c.anchor), Pkcs7OpValidateCertificateChain, &data, &size), c.expected)
        << c.chain << " / " << c.anchor;
  }
  Bytes trailing = Fixture("chain_leaf_inter.der");
  trailing.push_back(0x00);
  EXPECT_EQ(VerifyNoData(trailing, Fixture("root.der"), Pkcs7OpValidateCertificateChain), kFail);
  EXPECT_EQ(VerifyNoData(Fixture("chain_leaf_inter.der"), {}, Pkcs7OpValidateCertificateChain), kFail);
}

TEST_F(Pkcs7OperationsTest, AnchorSearchMode) {
  Bytes content = Fixture("content.bin");
  const struct {
    const char* message;
    const char* anchor;
    EFI_STATUS verify;  // operation 10
    EFI_STATUS chain;   // operation 12
  } cases[] = {
      {"msg_attached.p7", "root.der", EFI_SUCCESS, EFI_SUCCESS},  // the intermediate is signed by it
      {"msg_attached.p7", "inter.der", EFI_SUCCESS, EFI_SUCCESS},
      {"msg_attached.p7", "anchor_inter_sha256.bin", EFI_SUCCESS, EFI_SUCCESS},
      {"msg_attached.p7", "unrelated.der", kFail, kFail},
      {"msg_attached.p7", "tsa.der", kFail, kFail},
      {"msg_forged.p7", "root.der", kFail, kFail},  // the signer's link is still checked
      // Only the time-stamp token's certificates are trusted: it must be bound to the signature.
      {"msg_timestamped.p7", "tsa.der", EFI_SUCCESS, EFI_SUCCESS},
      {"msg_unbound_token.p7", "tsa.der", kFail, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    const Bytes& data = content;
    EXPECT_EQ(VerifyWithData(Fixture(c.message), Fixture(c.anchor), Pkcs7OpVerifyAnchorSearch, data), c.verify)
        << c.message << " / " << c.anchor;
    EXPECT_EQ(VerifyWithData(Fixture(c.message), Fixture(c.anchor), Pkcs7OpChainCheckAnchorSearch, data), c.chain)
        << c.message << " / " << c.anchor << " (op 12)";
  }
  EXPECT_EQ(VerifyWithData(Fixture("msg_attached.p7"), {}, Pkcs7OpVerifyAnchorSearch, content), kFail);
}

TEST_F(Pkcs7OperationsTest, TimeStamp) {
  Bytes content = Fixture("content.bin");
  Bytes message = Fixture("msg_timestamped.p7");
  UINT8* data = content.data();
  UINTN size = content.size();
  ASSERT_EQ(Verify(message, Fixture("root.der"), Pkcs7OpVerifyTimeStamp, &data, &size), EFI_SUCCESS);
  // Seconds since 1970 (openssl's print of the token's genTime as the oracle), 32 bits.
  EXPECT_EQ((uint64_t)size, std::stoull(FixtureText("ts_time.epoch")) & 0xFFFFFFFFu);

  size = content.size();
  EXPECT_EQ(Verify(message, Fixture("tsa.der"), Pkcs7OpVerifyTimeStamp, &data, &size), EFI_SUCCESS);
  size = content.size();
  EXPECT_EQ(Verify(message, Fixture("unrelated.der"), Pkcs7OpVerifyTimeStamp, &data, &size), kFail);
  size = content.size();
  EXPECT_EQ(Verify(Fixture("msg_attached.p7"), Fixture("root.der"), Pkcs7OpVerifyTimeStamp, &data, &size), kFail)
      << "no token";
  data = content.data();
  size = content.size();
  EXPECT_EQ(Verify(Fixture("msg_unbound_token.p7"), Fixture("root.der"), Pkcs7OpVerifyTimeStamp, &data, &size), kFail)
      << "token over another signature";
  // Content that differs from the message fails the signature part.
  Bytes other = content;
  other[0] ^= 1;
  data = other.data();
  size = other.size();
  EXPECT_EQ(Verify(message, Fixture("root.der"), Pkcs7OpVerifyTimeStamp, &data, &size), kFail);
}

}  // namespace
