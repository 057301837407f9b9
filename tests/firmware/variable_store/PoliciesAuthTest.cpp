// Authenticated variables on the board: SignatureVerifier and Brevane started
// through their entry points on the board's SMM core, every request through
// the communication buffer. Payloads are signed by OpenSSL (tools/authvar);
// every refusal must leave the NVRAM areas in flash byte for byte as they were.
#include <cstring>
#include <map>

#include "VariableBoard.h"
#include "firmware/variable_store/store/VarStore.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"
#include "tools/authvar/AuthVar.h"
#include "tools/capsule/Keys.h"

namespace var_test {
namespace {

using authvar::Time;

const EFI_GUID kImage = authvar::kImageSecurityGuid;
const EFI_GUID kDeployment = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
const EFI_GUID kSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
const EFI_GUID kOwner = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kAuth = authvar::kTimeAuthAttributes;  // 0x27
constexpr uint32_t kAppend = authvar::kAppend;

// A key with its self-signed certificate (made once: RSA key generation is slow).
struct Signer {
  capsule::KeyPtr key;
  capsule::CertPtr cert;
  Bytes der;
  explicit Signer(const char* Cn)
      : key(capsule::GenerateRsaKey(2048)), cert(capsule::SelfSignedCertificate(key, Cn)),
        der(capsule::CertificateDer(cert.get())) {}
  Bytes List() const { return authvar::X509List(kOwner, der); }
};
const Signer& Pk() { static const Signer S("Board PK"); return S; }
const Signer& Kek() { static const Signer S("Board KEK"); return S; }
const Signer& Db() { static const Signer S("Board db"); return S; }
const Signer& Stranger() { static const Signer S("Stranger"); return S; }

Time At(uint8_t Hour, uint8_t Minute = 0) { return Time{2026, 12, 24, Hour, Minute, 0}; }

Bytes Signed(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Time& T, const Bytes& Data,
             const Signer& By) {
  Bytes P = authvar::TimeAuthenticated(Name, Guid, Attributes, T, Data, By.key.get(), By.cert.get());
  EXPECT_FALSE(P.empty()) << "OpenSSL signs";
  return P;
}

Bytes Sha256Entries(std::initializer_list<uint8_t> Seeds) {
  std::vector<Bytes> Digests;
  for (uint8_t S : Seeds) Digests.push_back(capsule::Sha256(Bytes{S}));
  return authvar::Sha256List(kOwner, Digests);
}

Bytes Concat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class AuthBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    StartModules();
    // The platform brings a board without keys up in setup mode.
    ASSERT_EQ(Set(u"DeploymentModeNv", kDeployment, 7, {1}), EFI_SUCCESS);
    ASSERT_EQ(Set(u"SetupMode", kGlobal, 6, {1}), EFI_SUCCESS);
  }

  void StartModules() {
    ASSERT_EQ(board->smm().LoadModule("SignatureVerifier"), EFI_SUCCESS);
    ASSERT_EQ(board->smm().LoadModule("Brevane"), EFI_SUCCESS);
  }
  // A platform reset: a new board whose flash holds the NVRAM areas of this one.
  void Reset() {
    std::vector<std::pair<uint32_t, Bytes>> Areas;
    for (const char* Region : {"NVRAM", "NVRAM_BACKUP"}) {
      const auto* R = sim::flash::FindRegion(Region);
      const uint8_t* P = board->machine().Flash().Data() + R->offset;
      Areas.emplace_back(R->offset, Bytes(P, P + R->size));
    }
    board.reset();
    board = std::make_unique<sim::Board>();
    for (const auto& [Offset, Area] : Areas) board->machine().Flash().Load(Offset, Area.data(), (uint32_t)Area.size());
    StartModules();
  }

  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data) {
    return Read64(Comm(VariableBoard::VariableRequest(VAR_COMM_SET_VARIABLE, Name, Guid, Attributes, Data)), 0);
  }
  // The data, or {0xEE} when the variable cannot be read.
  Bytes Get(const std::u16string& Name, const EFI_GUID& Guid, uint32_t* Attributes = nullptr) {
    const Bytes Reply = Comm(VariableBoard::VariableRequest(VAR_COMM_GET_VARIABLE, Name, Guid, 0, Bytes(8192, 0)));
    if (Read64(Reply, 0) != EFI_SUCCESS) return {0xEE};
    if (Attributes) std::memcpy(Attributes, Reply.data() + 24, 4);
    const size_t At = 48 + (Name.size() + 1) * 2;
    return Bytes(Reply.begin() + At, Reply.begin() + At + Read64(Reply, 40));
  }
  Bytes Comm(const Bytes& Request) { return Communicate(board->machine(), board->smm(), Request, VariableBoard::kCommBuffer); }

  // Both NVRAM areas as the flash holds them.
  Bytes Nvram() {
    Bytes All;
    for (const char* Region : {"NVRAM", "NVRAM_BACKUP"}) {
      const auto* R = sim::flash::FindRegion(Region);
      const uint8_t* P = board->machine().Flash().Data() + R->offset;
      All.insert(All.end(), P, P + R->size);
    }
    return All;
  }
  // The request is refused with Expected and nothing in flash or in the variables changed.
  void ExpectRefused(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data,
                     EFI_STATUS Expected, const std::string& What) {
    const Bytes Before = Nvram();
    const Bytes Value = Get(Name, Guid);
    EXPECT_EQ(Set(Name, Guid, Attributes, Data), Expected) << What;
    EXPECT_TRUE(Nvram() == Before) << What << ": the store changed";
    EXPECT_EQ(Get(Name, Guid), Value) << What;
  }
  uint8_t Mode() { return Get(u"DeploymentModeNv", kDeployment).at(0); }
  uint8_t SetupMode() { return Get(u"SetupMode", kGlobal).at(0); }

  // PK (self-signed) at 01:00, KEK signed by PK at 02:00.
  void EnrolPkAndKek() {
    ASSERT_EQ(Set(u"PK", kGlobal, kAuth, Signed(u"PK", kGlobal, kAuth, At(1), Pk().List(), Pk())), EFI_SUCCESS);
    ASSERT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(2), Kek().List(), Pk())), EFI_SUCCESS);
  }

  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
};

TEST_F(AuthBoard, SecureBootEnrolmentFromSetupModeToUserModeAndBack) {
  EXPECT_EQ(Mode(), 1);
  // Setup mode: no key is enrolled yet, so whoever signed the descriptor is not checked.
  ASSERT_EQ(Set(u"PK", kGlobal, kAuth, Signed(u"PK", kGlobal, kAuth, At(1), Pk().List(), Stranger())), EFI_SUCCESS);
  uint32_t Attributes = 0;
  EXPECT_EQ(Get(u"PK", kGlobal, &Attributes), Pk().List());
  EXPECT_EQ(Attributes, kAuth);
  EXPECT_EQ(Mode(), 0) << "user mode";
  EXPECT_EQ(SetupMode(), 0);

  // User mode: KEK only with PK's signature.
  ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(2), Kek().List(), Kek()),
                EFI_SECURITY_VIOLATION, "KEK signed by itself");
  ASSERT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(2), Kek().List(), Pk())), EFI_SUCCESS);

  // db: signed by a KEK entry; a key that is not in KEK is refused.
  const Bytes DbList = Db().List();
  ExpectRefused(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(3), DbList, Stranger()), EFI_SECURITY_VIOLATION,
                "db signed by a key outside KEK");
  ASSERT_EQ(Set(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(3), DbList, Kek())), EFI_SUCCESS);
  EXPECT_EQ(Get(u"db", kImage), DbList);

  // Replays: the same or an older timestamp.
  for (const Time& T : {At(3), At(2, 59)})
    ExpectRefused(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, T, Sha256Entries({1}), Kek()),
                  EFI_SECURITY_VIOLATION, "replayed timestamp");
  // An unauthenticated write or delete of a key variable.
  ExpectRefused(u"KEK", kGlobal, 7, Kek().List(), EFI_INVALID_PARAMETER, "KEK without the time-based attribute");
  ExpectRefused(u"db", kImage, 0, {}, EFI_SECURITY_VIOLATION, "plain delete of db");

  // Deleting PK (an empty payload signed by PK) returns to setup mode.
  ExpectRefused(u"PK", kGlobal, kAuth, Signed(u"PK", kGlobal, kAuth, At(5), {}, Stranger()), EFI_SECURITY_VIOLATION,
                "PK delete signed by another key");
  ASSERT_EQ(Set(u"PK", kGlobal, kAuth, Signed(u"PK", kGlobal, kAuth, At(5), {}, Pk())), EFI_SUCCESS);
  EXPECT_EQ(Get(u"PK", kGlobal), Bytes{0xEE});
  EXPECT_EQ(Mode(), 1);
  EXPECT_EQ(SetupMode(), 1);
  // Setup mode again: db takes an unsigned-by-KEK payload (only the descriptor's form is checked).
  EXPECT_EQ(Set(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(6), Sha256Entries({2}), Stranger())), EFI_SUCCESS);
}

TEST_F(AuthBoard, AppendToAnImageDatabaseDropsSignaturesAlreadyPresent) {
  EnrolPkAndKek();
  ASSERT_EQ(Set(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(3), Sha256Entries({1, 2}), Kek())), EFI_SUCCESS);
  // 2 is there already, 3 comes twice: only one 3 is added, as its own list.
  const uint32_t Append = kAuth | kAppend;
  ASSERT_EQ(Set(u"db", kImage, Append, Signed(u"db", kImage, Append, At(4), Sha256Entries({2, 3, 3}), Kek())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(u"db", kImage), Concat(Sha256Entries({1, 2}), Sha256Entries({3})));
  // An append of X.509 entries keeps them apart from the digests.
  ASSERT_EQ(Set(u"db", kImage, Append, Signed(u"db", kImage, Append, At(4), Db().List(), Kek())), EFI_SUCCESS);
  const Bytes Full = Concat(Concat(Sha256Entries({1, 2}), Sha256Entries({3})), Db().List());
  EXPECT_EQ(Get(u"db", kImage), Full);
  // Nothing new and no newer time: success, nothing written. An older time with append is
  // allowed and keeps the later stored time.
  const Bytes Before = Nvram();
  EXPECT_EQ(Set(u"db", kImage, Append, Signed(u"db", kImage, Append, At(4), Sha256Entries({1}), Kek())), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", kImage, Append, Signed(u"db", kImage, Append, At(0, 30), Sha256Entries({3}), Kek())),
            EFI_SUCCESS);
  EXPECT_TRUE(Nvram() == Before);
  // A zero time is accepted only with append.
  EXPECT_EQ(Set(u"db", kImage, Append, Signed(u"db", kImage, Append, Time{0, 0, 0}, Sha256Entries({9}), Kek())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(u"db", kImage), Concat(Full, Sha256Entries({9})));
  ExpectRefused(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, Time{0, 0, 0}, Sha256Entries({9}), Kek()),
                EFI_SECURITY_VIOLATION, "zero time without append");
  // The stored time is still 04:00: a plain write at 04:00 is a replay, 04:01 is not.
  ExpectRefused(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(4), Sha256Entries({7}), Kek()),
                EFI_SECURITY_VIOLATION, "time not later than the kept one");
  EXPECT_EQ(Set(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, At(4, 1), Sha256Entries({7}), Kek())), EFI_SUCCESS);
  EXPECT_EQ(Get(u"db", kImage), Sha256Entries({7}));
}

TEST_F(AuthBoard, TimestampFieldsAndDescriptorForm) {
  EnrolPkAndKek();
  struct Case {
    const char* what;
    Time time;
  } const Cases[] = {
      {"Pad1", Time{2026, 12, 24, 5, 0, 0, 1}},         {"Nanosecond", Time{2026, 12, 24, 5, 0, 0, 0, 1}},
      {"TimeZone", Time{2026, 12, 24, 5, 0, 0, 0, 0, 60}}, {"Daylight", Time{2026, 12, 24, 5, 0, 0, 0, 0, 0, 1}},
      {"Pad2", Time{2026, 12, 24, 5, 0, 0, 0, 0, 0, 0, 1}}, {"month 13", Time{2026, 13, 1}},
      {"February 30", Time{2026, 2, 30}},                 {"hour 24", Time{2026, 12, 24, 24}},
      {"year 1899", Time{1899, 12, 31}},
  };
  for (const Case& C : Cases)
    ExpectRefused(u"db", kImage, kAuth, Signed(u"db", kImage, kAuth, C.time, Sha256Entries({1}), Kek()),
                  EFI_SECURITY_VIOLATION, C.what);
  // Key variables are non-volatile; PK holds one list and is never appended to.
  ExpectRefused(u"PK", kGlobal, kAuth | kAppend, Signed(u"PK", kGlobal, kAuth | kAppend, At(6), Pk().List(), Pk()),
                EFI_INVALID_PARAMETER, "PK append");
  ExpectRefused(u"PK", kGlobal, kAuth, Signed(u"PK", kGlobal, kAuth, At(6), Concat(Pk().List(), Pk().List()), Pk()),
                EFI_INVALID_PARAMETER, "PK with two lists");
  ExpectRefused(u"KEK", kGlobal, 0x37, Signed(u"KEK", kGlobal, 0x37, At(6), Kek().List(), Pk()), EFI_INVALID_PARAMETER,
                "both authentication attributes");
  ExpectRefused(u"KEK", kGlobal, kAuth, Bytes(39, 0), EFI_SECURITY_VIOLATION, "shorter than the descriptor");
}

// Signature lists of a key variable, each broken in one field (setup mode: no signature
// needed, so the list checks alone decide).
TEST_F(AuthBoard, KeyVariablesTakeOnlyWellFormedSignatureLists) {
  auto Field = [](Bytes L, size_t At, uint32_t V) {
    std::memcpy(L.data() + At, &V, 4);
    return L;
  };
  const Bytes Good = Sha256Entries({1, 2});  // 28 + 2 * 48 bytes
  Bytes UnknownType = Good;
  UnknownType[0] ^= 1;
  Bytes BadCertificate = Kek().List();
  BadCertificate[28 + 16] ^= 0x20;  // the certificate's outer SEQUENCE tag
  struct Case {
    const char* what;
    Bytes list;
  } const Cases[] = {
      {"unknown type", UnknownType},
      {"header size 1", Field(Good, 20, 1)},
      {"signature size not the type's", Field(Field(Good, 24, 47), 16, 28 + 2 * 47)},
      {"list size not header + n * size", Field(Good, 16, 28 + 2 * 48 - 1)},
      {"list size past the data", Field(Good, 16, 28 + 3 * 48)},
      {"list size 44", Field(Field(Good, 16, 44), 24, 16)},
      {"a list and a stray byte", Concat(Good, {0})},
      {"certificate that does not parse", BadCertificate},
  };
  for (const Case& C : Cases)
    ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(1), C.list, Stranger()),
                  EFI_INVALID_PARAMETER, C.what);
  EXPECT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(1), Concat(Good, Kek().List()), Stranger())),
            EFI_SUCCESS);
}

// One bit flipped in every part of a payload that would be accepted: the time, the
// certificate header, the PKCS#7 message and the data.
TEST_F(AuthBoard, ABitFlipAnywhereInAnAuthenticatedPayloadIsRefused) {
  EnrolPkAndKek();
  const Bytes Payload = Signed(u"db", kImage, kAuth, At(3), Db().List(), Kek());
  authvar::TimeAuthLayout L;
  ASSERT_TRUE(authvar::DescribeTimeAuthenticated(Payload, &L));
  const Bytes Before = Nvram();
  struct Part {
    const char* what;
    size_t from, to, step;
  } const Parts[] = {
      {"time", 0, 16, 1},
      {"certificate header", 16, 40, 1},
      {"PKCS#7 message", L.cert_at, L.data_at, 3},
      {"data", L.data_at, Payload.size(), 3},
  };
  size_t Tried = 0;
  for (const Part& P : Parts)
    for (size_t At = P.from; At < P.to; At += P.step) {
      Bytes Flipped = Payload;
      Flipped[At] ^= static_cast<uint8_t>(1u << (At % 8));
      const EFI_STATUS S = Set(u"db", kImage, kAuth, Flipped);
      EXPECT_TRUE(EFI_ERROR(S)) << P.what << " byte " << At << " bit " << At % 8;
      ++Tried;
      if (!EFI_ERROR(S)) break;
    }
  EXPECT_GT(Tried, 600u);
  EXPECT_TRUE(Nvram() == Before) << "a refused payload changed the store";
  EXPECT_EQ(Set(u"db", kImage, kAuth, Payload), EFI_SUCCESS) << "the payload itself is good";
}

TEST_F(AuthBoard, ACertificateLengthOutsideTheDataIsRefused) {
  EnrolPkAndKek();
  const Bytes Payload = Signed(u"db", kImage, kAuth, At(3), Db().List(), Kek());
  const uint32_t Fits = static_cast<uint32_t>(Payload.size() - 16);
  for (uint32_t Length : {Fits + 1, Fits + 4096, 0x7FFFFFFFu, 0xFFFFFFFFu, 23u, 0u}) {
    Bytes Broken = Payload;
    std::memcpy(Broken.data() + 16, &Length, 4);
    ExpectRefused(u"db", kImage, kAuth, Broken, EFI_SECURITY_VIOLATION, "dwLength " + std::to_string(Length));
    // The same length with the data cut right after the certificate header.
    Broken.resize(40);
    ExpectRefused(u"db", kImage, kAuth, Broken, EFI_SECURITY_VIOLATION, "cut, dwLength " + std::to_string(Length));
  }
}

// A private time-authenticated variable belongs to the key that first wrote it.
TEST_F(AuthBoard, PrivateVariablesKeepTheirSigner) {
  const std::u16string Name = u"VendorPolicy";
  const uint32_t A = 0x27;
  ASSERT_EQ(Set(Name, kVendor, A, Signed(Name, kVendor, A, At(1), Text("one"), Db())), EFI_SUCCESS);
  EXPECT_EQ(Get(Name, kVendor), Text("one"));
  ExpectRefused(Name, kVendor, A, Signed(Name, kVendor, A, At(2), Text("two"), Stranger()), EFI_SECURITY_VIOLATION,
                "another signer");
  ExpectRefused(Name, kVendor, A, Signed(Name, kVendor, A, At(1), Text("two"), Db()), EFI_SECURITY_VIOLATION, "replay");
  ExpectRefused(Name, kVendor, 7, Text("two"), EFI_SECURITY_VIOLATION, "without authentication");
  ExpectRefused(Name, kVendor, 0x17, Text("two"), EFI_UNSUPPORTED, "counter-based over time-based");
  // The payload names the variable: a payload signed for another name is refused.
  ExpectRefused(Name, kVendor, A, Signed(u"Other", kVendor, A, At(2), Text("two"), Db()), EFI_SECURITY_VIOLATION,
                "signed for another name");
  ASSERT_EQ(Set(Name, kVendor, A | kAppend, Signed(Name, kVendor, A | kAppend, At(2), Text("+"), Db())), EFI_SUCCESS);
  EXPECT_EQ(Get(Name, kVendor), Text("one+"));
  ASSERT_EQ(Set(Name, kVendor, A, Signed(Name, kVendor, A, At(3), {}, Db())), EFI_SUCCESS);
  EXPECT_EQ(Get(Name, kVendor), Bytes{0xEE}) << "deleted";
  // New counter-based variables are not supported.
  ExpectRefused(u"Counted", kVendor, 0x17, Text("x"), EFI_UNSUPPORTED, "new counter-based variable");
}

// A physically present owner (administrator access, custom mode, pre-boot phase) changes
// keys without their signatures; the first such write clears the vendor-keys switch.
TEST_F(AuthBoard, AnOwnerInCustomModeChangesKeysUntilThePreBootPhaseEnds) {
  const EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
  const EFI_GUID kSystemAccess = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
  const EFI_GUID kVendorKeysNv = {0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};
  EnrolPkAndKek();
  ASSERT_EQ(Set(u"SystemAccess", kSystemAccess, 2, {0}), EFI_SUCCESS);
  const Bytes Kek2 = Stranger().List();
  // Administrator access alone is not custom mode.
  ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(3), Kek2, Stranger()), EFI_SECURITY_VIOLATION,
                "administrator without custom mode");
  EXPECT_EQ(Get(u"VendorKeysNv", kVendorKeysNv), Bytes{0xEE});
  ASSERT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 7, {0, 1, 0, 0, 0, 0, 0}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(3), Kek2, Stranger())), EFI_SUCCESS);
  EXPECT_EQ(Get(u"KEK", kGlobal), Kek2);
  EXPECT_EQ(Get(u"VendorKeysNv", kVendorKeysNv), Bytes{0});
  EXPECT_EQ(Get(u"VendorKeys", kGlobal), Bytes{0});
  // The owner deletes a private variable without its signer's key (the descriptor still has to be well formed).
  ASSERT_EQ(Set(u"VendorPolicy", kVendor, kAuth, Signed(u"VendorPolicy", kVendor, kAuth, At(1), Text("x"), Db())),
            EFI_SUCCESS);
  EXPECT_EQ(Set(u"VendorPolicy", kVendor, kAuth, Signed(u"VendorPolicy", kVendor, kAuth, At(0), {}, Stranger())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(u"VendorPolicy", kVendor), Bytes{0xEE});
  // After the pre-boot phase the owner is no longer present.
  EFI_HANDLE Handle = nullptr;
  static int Marker;
  const EFI_GUID kEndOfPreBoot = END_OF_PRE_BOOT_PROTOCOL_GUID;
  board->smm().SmmProtocols().Install(&Handle, &kEndOfPreBoot, &Marker);
  ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(4), Kek().List(), Stranger()),
                EFI_SECURITY_VIOLATION, "after the pre-boot phase");
  EXPECT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(4), Kek().List(), Pk())), EFI_SUCCESS);
}

// A counter-based variable that an older store carried (taken in through the
// store-update service): updates need its key's signature of data and count,
// and a growing count.
TEST_F(AuthBoard, CounterBasedVariablesTakeSignedUpdatesWithAGrowingCount) {
  const Signer& Owner = Db();
  const Bytes KeyDigest = capsule::Sha256(capsule::Modulus(Owner.key.get()));
  const uint32_t A = 0x17;
  {
    // The active area with one more record: "Counted" = "v1", count 5, the owner's key digest.
    const Bytes Main = Nvram();
    const size_t Half = Main.size() / 2;
    Bytes Area(Main.begin(), Main.begin() + Half), Backup(Main.begin() + Half, Main.end());
    if (SelectArea(AreaState(Area.data(), Area.size()), AreaState(Backup.data(), Backup.size())) == 1) Area = Backup;
    NVRAM_STORE Store;
    StoreInit(&Store, Area.data(), Area.size(), AreaDataOffset(Area.data(), Area.size()) + 24, STORE_PROP_NON_VOLATILE,
              &gMemoryStoreOps, nullptr);
    const Bytes V1 = Text("v1");
    NVAR_WRITE W = {};
    W.Name = u"Counted";
    W.Guid = &kVendor;
    W.Attributes = A;
    W.Data = V1.data();
    W.DataSize = V1.size();
    W.AuthValue = 5;
    W.AuthDigest = KeyDigest.data();
    ASSERT_EQ(WriteNewRecord(&Store, &W), EFI_SUCCESS);
    void* I = nullptr;
    const EFI_GUID UpdateGuid = STORE_UPDATE_PROTOCOL_GUID;
    board->smm().SmmProtocols().Locate(&UpdateGuid, nullptr, &I);
    ASSERT_NE(I, nullptr);
    ASSERT_EQ(static_cast<STORE_UPDATE_PROTOCOL*>(I)->MergeStoreImage(Area.data(), Area.size(), TRUE), EFI_SUCCESS);
  }
  uint32_t Attributes = 0;
  ASSERT_EQ(Get(u"Counted", kVendor, &Attributes), Text("v1"));
  EXPECT_EQ(Attributes, A);
  auto Counted = [](uint64_t Count, const std::string& Data, const Signer& By) {
    return authvar::CounterAuthenticated(Count, Text(Data), By.key.get());
  };
  Bytes BadSignature = Counted(6, "v2", Owner);
  BadSignature[304 + 100] ^= 0x10;
  Bytes BadHashType = Counted(6, "v2", Owner);
  BadHashType[32] ^= 1;
  const Bytes Cut = Counted(6, "", Owner);
  Bytes OtherData = Counted(6, "v2", Owner);
  OtherData.back() ^= 1;
  struct Case {
    const char* what;
    uint32_t attributes;
    Bytes payload;
    EFI_STATUS expected;
  } const Cases[] = {
      {"count not growing", A, Counted(5, "v2", Owner), EFI_SECURITY_VIOLATION},
      {"another key", A, Counted(6, "v2", Stranger()), EFI_SECURITY_VIOLATION},
      {"signature bit", A, BadSignature, EFI_SECURITY_VIOLATION},
      {"hash type", A, BadHashType, EFI_SECURITY_VIOLATION},
      {"data bit", A, OtherData, EFI_SECURITY_VIOLATION},
      {"descriptor cut", A, Bytes(Cut.begin(), Cut.end() - 1), EFI_SECURITY_VIOLATION},
      {"time-based over counter-based", 0x27, Signed(u"Counted", kVendor, 0x27, At(1), Text("v2"), Owner),
       EFI_SECURITY_VIOLATION},
      {"without authentication", 7, Text("v2"), EFI_SECURITY_VIOLATION},
  };
  for (const Case& C : Cases) ExpectRefused(u"Counted", kVendor, C.attributes, C.payload, C.expected, C.what);
  ASSERT_EQ(Set(u"Counted", kVendor, A, Counted(6, "v2", Owner)), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Counted", kVendor), Text("v2"));
  // An append may carry a lower count; the higher one is kept.
  ASSERT_EQ(Set(u"Counted", kVendor, A | kAppend, Counted(2, "+", Owner)), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Counted", kVendor), Text("v2+"));
  ExpectRefused(u"Counted", kVendor, A, Counted(6, "v3", Owner), EFI_SECURITY_VIOLATION, "count kept at 6");
  ASSERT_EQ(Set(u"Counted", kVendor, A, Counted(7, "", Owner)), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Counted", kVendor), Bytes{0xEE}) << "deleted";
  // Counter-based key variables do not exist.
  ExpectRefused(u"PK", kGlobal, 0x37, Counted(9, "", Owner), EFI_INVALID_PARAMETER, "PK with both attributes");
}

// Keys and the mode survive a platform reset; three counted password failures do not.
TEST_F(AuthBoard, AResetKeepsTheKeysAndEndsThePasswordBlock) {
  EnrolPkAndKek();
  const EFI_GUID kPassword = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
  auto Ucs2 = [](const std::u16string& S) {
    return Bytes(reinterpret_cast<const uint8_t*>(S.data()), reinterpret_cast<const uint8_t*>(S.data() + S.size()));
  };
  const EFI_STATUS kTaken = ENCODE_ERROR(0x5F);
  // The setup switch of the password policy (byte 103 of "Setup"), read at the module's first request.
  uint32_t SetupAttributes = 0;
  Bytes Setup = Get(u"Setup", kSetup, &SetupAttributes);
  ASSERT_GT(Setup.size(), 103u);
  Setup[103] = 1;
  ASSERT_EQ(Set(u"Setup", kSetup, SetupAttributes, Setup), EFI_SUCCESS);
  Reset();
  ASSERT_EQ(Set(u"$SETADMINPASSWD", kPassword, 7, Ucs2(u"Admin1")), kTaken);
  EXPECT_EQ(Set(u"$SETUPPASSWD", kPassword, 7, Ucs2(u"nope12")), EFI_SECURITY_VIOLATION);  // locks, uncounted
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Set(u"$SETUPPASSWD", kPassword, 7, Ucs2(u"nope12")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"$SETUPPASSWD", kPassword, 7, Ucs2(u"Admin1")), EFI_ACCESS_DENIED) << "blocked";
  Reset();
  EXPECT_EQ(Set(u"$SETUPPASSWD", kPassword, 7, Ucs2(u"Admin1")), kTaken) << "the count lived only in SMRAM";
  EXPECT_EQ(Get(u"PK", kGlobal), Pk().List());
  EXPECT_EQ(Mode(), 0);
  // Still user mode after the reset: KEK needs PK's signature, and the stored time still counts.
  ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(3), Kek().List(), Kek()),
                EFI_SECURITY_VIOLATION, "KEK by itself after the reset");
  ExpectRefused(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(2), Kek().List(), Pk()),
                EFI_SECURITY_VIOLATION, "replay after the reset");
  EXPECT_EQ(Set(u"KEK", kGlobal, kAuth, Signed(u"KEK", kGlobal, kAuth, At(3), Kek().List(), Pk())), EFI_SUCCESS);
}

}  // namespace
}  // namespace var_test
