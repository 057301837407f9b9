// VerifyPkcs7 through the installed SignatureService: a PKCS#7 signature made by OpenSSL
// verifies against its certificate, and the arena is empty afterwards.
#include "VerifierBoard.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace verifier_test {
namespace {

// Signs content with OpenSSL and checks how VerifyPkcs7 judges it against the right or wrong data
// and certificate. SignedData calls i2d_PKCS7 once for the length and again to encode through Out,
// a copy, because the call advances its pointer. Run passes that DER, an anchor and a data buffer
// to the service.
Bytes SignedData(const TestKey& K, const Bytes& Content) {
  const unsigned char* P = K.CertificateDer.data();
  X509* Cert = d2i_X509(nullptr, &P, (long)K.CertificateDer.size());
  BIO* In = BIO_new_mem_buf(Content.data(), (int)Content.size());
  PKCS7* P7 = PKCS7_sign(Cert, K.Rsa.Key, nullptr, In, PKCS7_BINARY);
  Bytes Der(i2d_PKCS7(P7, nullptr));
  unsigned char* Out = Der.data();
  i2d_PKCS7(P7, &Out);
  PKCS7_free(P7);
  BIO_free(In);
  X509_free(Cert);
  return Der;
}

class VerifyPkcs7 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
    ASSERT_NE(board.service, nullptr);
  }
  // The service gets the addresses of local copies, so Data keeps its own size and a changed
  // length is seen only through Size.
  EFI_STATUS Run(const Bytes& P7, const Bytes& Anchor, Bytes& Data, UINT8 Operation, UINTN* Size = nullptr) {
    UINT8* DataPointer = Data.data();
    UINTN DataSize = Data.size();
    EFI_STATUS S = board.service->VerifyPkcs7(board.service, P7.data(), P7.size(), Anchor.data(), Anchor.size(),
                                              &DataPointer, &DataSize, Operation, 0);
    if (Size) *Size = DataSize;
    return S;
  }
  Board board;
};

TEST_F(VerifyPkcs7, DetachedSignatureVerifiesAgainstItsCertificate) {
  Bytes Content = {'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'};
  Bytes P7 = SignedData(Key(), Content);
  Bytes Data = Content;
  EXPECT_EQ(Run(P7, Key().CertificateDer, Data, 1), EFI_SUCCESS);
  Bytes Other = {'o', 't', 'h', 'e', 'r'};
  EXPECT_EQ(Run(P7, Key().CertificateDer, Other, 1), EFI_SECURITY_VIOLATION);
  Bytes Again = Content;
  EXPECT_EQ(Run(P7, OtherKey().CertificateDer, Again, 1), EFI_SECURITY_VIOLATION);

  // Operation 6 succeeds with an empty anchor and stores a digest code; starting from 0xFF shows
  // that the byte was written.
  Bytes Code(1, 0xFF);
  UINTN Size = 0;
  EXPECT_EQ(Run(P7, {}, Code, 6, &Size), EFI_SUCCESS);
  EXPECT_EQ(Code[0], 1) << "SHA-256";
  EXPECT_EQ(Size, 1u);

  // Read after both successes and refusals, so a refused call must free its blocks too.
  const ArenaHead* Head = board.Arena();
  ASSERT_NE(Head, nullptr);
  EXPECT_EQ(Head->TableTop, Head->TableEnd) << "blocks left allocated";
  EXPECT_GT(Head->HighWater, 128u);
  EXPECT_LE(Head->HighWater, 0x10000u);
}

TEST_F(VerifyPkcs7, MissingMessageGivesAllOnes) {
  Bytes Data(4);
  UINT8* P = Data.data();
  UINTN Size = Data.size();
  // A null pointer with a length and a pointer with length zero are tried separately, as either
  // alone counts as missing.
  EXPECT_EQ(board.service->VerifyPkcs7(board.service, nullptr, 10, nullptr, 0, &P, &Size, 1, 0), ~(EFI_STATUS)0);
  Bytes Any = {0x30, 0x00};
  EXPECT_EQ(board.service->VerifyPkcs7(board.service, Any.data(), 0, nullptr, 0, &P, &Size, 1, 0), ~(EFI_STATUS)0);
  // 30 00 is an empty DER SEQUENCE holding no signature, so success from operation 0 is no verdict
  // on one.
  EXPECT_EQ(board.service->VerifyPkcs7(board.service, Any.data(), Any.size(), nullptr, 0, &P, &Size, 0, 0),
            EFI_SUCCESS);
}

}  // namespace
}  // namespace verifier_test
