// boardsim crypto: digests and signature checks through the SignatureService of the
// SignatureVerifier module, started on the simulated SMM core.
//
//   boardsim crypto hash <sha1|sha256|sha384|sha512> <file>
//   boardsim crypto verify-pkcs1 --key <modulus.bin|cert.der> --sig <file> --digest <hex> [--pss]
//   boardsim crypto verify-pkcs7 --p7 <file> [--anchor <cert.der>] [--data <file>] [--op N]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/SignatureService.h"
#include "firmware/crypto/X509.h"
#include "sim/board/Board.h"
#include "sim/smm/SmmCore.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Scripts can tell the outcomes apart: 0 for a verified signature or a printed digest, 1 when the
// service did not start or answered with another status than EFI_SUCCESS, 2 for a wrong command
// line or an input that cannot be read or parsed.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const EFI_GUID kServiceGuid = SIGNATURE_SERVICE_PROTOCOL_GUID;

// Size is the digest length in bytes and decides how much of the output buffer Hash prints. That
// buffer holds 64 bytes, so a row with a longer digest needs a larger buffer there too.
struct HashName {
  const char* Name;
  EFI_GUID Guid;
  size_t Size;
};
const HashName kHashes[] = {
    {"sha1", EFI_HASH_ALGORITHM_SHA1_GUID, 20},
    {"sha256", EFI_HASH_ALGORITHM_SHA256_GUID, 32},
    {"sha384", EFI_HASH_ALGORITHM_SHA384_GUID, 48},
    {"sha512", EFI_HASH_ALGORITHM_SHA512_GUID, 64},
};

// Reads two digits per byte, so "a1ff" gives A1 FF and an odd length is refused. Empty text
// succeeds with no bytes, which leaves the length check to the caller. After a failure Out may
// hold the bytes parsed so far.
bool ParseHex(const std::string& Text, Bytes* Out) {
  Out->clear();
  if (Text.size() % 2 != 0) return false;
  for (size_t I = 0; I < Text.size(); I += 2) {
    char Pair[3] = {Text[I], Text[I + 1], 0};
    char* End = nullptr;
    unsigned long V = std::strtoul(Pair, &End, 16);
    // The conversion has to consume both characters: for "4g" it stops after the 4, and the pair
    // is refused.
    if (End != Pair + 2) return false;
    Out->push_back(static_cast<uint8_t>(V));
  }
  return true;
}

std::string ToHex(const uint8_t* Data, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string S;
  for (size_t I = 0; I < Size; ++I) {
    S += kDigits[Data[I] >> 4];
    S += kDigits[Data[I] & 15];
  }
  return S;
}

// The RSA modulus of a DER certificate, found by the firmware's own X.509 parser (the same
// one VerifyKey uses), run here over a private arena.
bool CertificateModulus(const Bytes& Cert, Bytes* Modulus) {
  // Static, so the arena takes no stack space; each call initialises it again, which makes the
  // function unfit for concurrent use.
  static UINT8 Arena[CRYPTO_ARENA_SIZE];
  CryptoArenaInit(Arena, sizeof(Arena));
  CONST UINT8* Found = nullptr;
  UINTN FoundSize = 0;
  if (!X509GetRsaModulus(Cert.data(), Cert.size(), &Found, &FoundSize)) return false;
  // Copied out, so the result depends neither on Cert nor on the arena, which the next call
  // reuses.
  Modulus->assign(Found, Found + FoundSize);
  return true;
}

// The board (with its SMM core) and SignatureVerifier started on it.
struct ServiceBoard {
  // Built with default options: --flash and --platform-key are not passed on to this board.
  sim::Board Board;
  // Borrowed from the module running on Board: set by Start, null before that, and not to be used
  // once this object is gone.
  SignatureService* Service = nullptr;
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;

  // Success means that the module published its service interface; the entry status serves only
  // the error message. Call it before using Service, and go on only when it returns true.
  bool Start() {
    sim::smm::SmmCore& Core = Board.smm();
    EntryStatus = Core.LoadModule("SignatureVerifier");
    for (EFI_HANDLE H : Core.SmmProtocols().HandlesWith(kServiceGuid)) {
      void* Interface = nullptr;
      Core.SmmProtocols().HandleProtocol(H, &kServiceGuid, &Interface);
      Service = static_cast<SignatureService*>(Interface);
    }
    if (Service == nullptr) {
      std::fprintf(stderr, "boardsim crypto: SignatureVerifier did not start (%s) from %s\n",
                   StatusText(EntryStatus).c_str(), sim::smm::SmmCore::ModuleDirectory().c_str());
    }
    return Service != nullptr;
  }
};

// Prints the verdict line(s) or the JSON object; returns the exit code.
int Report(const Args& A, const char* Command, EFI_STATUS Status, const std::vector<std::pair<std::string, std::string>>& Extra) {
  // Only EFI_SUCCESS counts as verified; every other status, warnings included, is shown as
  // refused and gives exit code 1.
  const bool Ok = Status == EFI_SUCCESS;
  if (A.json) {
    Json J;
    J.BeginObject().Str("command", Command).Str("verdict", Ok ? "verified" : "refused");
    J.Str("status", StatusText(Status)).Str("status_code", Hex(Status, 16));
    for (const auto& [Key, Value] : Extra) J.Str(Key, Value);
    J.EndObject().Print();
  } else {
    std::printf("%s: %s\nstatus: %s (%s)\n", Command, Ok ? "verified" : "refused", StatusText(Status).c_str(),
                Hex(Status, 16).c_str());
    for (const auto& [Key, Value] : Extra) std::printf("%s: %s\n", Key.c_str(), Value.c_str());
  }
  return Ok ? kExitOk : kExitRefused;
}

int Usage() {
  std::fprintf(stderr,
               "usage: boardsim crypto hash <sha1|sha256|sha384|sha512> <file> [--json]\n"
               "       boardsim crypto verify-pkcs1 --key <modulus.bin|cert.der> --sig <file> --digest <hex> [--pss] "
               "[--json]\n"
               "       boardsim crypto verify-pkcs7 --p7 <file> [--anchor <cert.der>] [--data <file>] [--op N] "
               "[--json]\n");
  return kExitUsage;
}

int Hash(const Args& A) {
  // The words include the sub-command itself: "hash", the algorithm, the file.
  if (A.words.size() != 3) return Usage();
  const HashName* Algorithm = nullptr;
  for (const HashName& H : kHashes) {
    if (A.words[1] == H.Name) Algorithm = &H;
  }
  InputFile Data;
  if (Algorithm == nullptr) return Usage();
  if (!Data.Open(A.words[2])) {
    std::fprintf(stderr, "boardsim crypto: cannot read %s\n", A.words[2].c_str());
    return kExitUsage;
  }
  // The board is started only after the arguments and the file have been checked, so a bad command
  // line is reported without loading the module.
  ServiceBoard Board;
  if (!Board.Start()) return kExitRefused;
  // Ranges and Lengths are parallel arrays; the count of 1 in the call below hands over the whole
  // file as a single range.
  const void* Ranges[] = {Data.Data()};
  UINTN Lengths[] = {Data.Size()};
  uint8_t Digest[64] = {};
  EFI_STATUS Status = Board.Service->Hash(Board.Service, &Algorithm->Guid, 1, Ranges, Lengths, Digest);
  // This local name hides the Hex function for the rest of the method.
  const std::string Hex = ToHex(Digest, Algorithm->Size);
  if (A.json) {
    Json J;
    J.BeginObject().Str("command", "hash").Str("algorithm", Algorithm->Name).Str("file", A.words[2]);
    // After a failure the digest is an empty string, so the untouched or partial buffer is not
    // mistaken for a result.
    J.Str("status", StatusText(Status)).Str("digest", Status == EFI_SUCCESS ? Hex : "").EndObject().Print();
  } else if (Status == EFI_SUCCESS) {
    std::printf("%s  %s\n", Hex.c_str(), A.words[2].c_str());
  } else {
    std::printf("hash: %s\n", StatusText(Status).c_str());
  }
  return Status == EFI_SUCCESS ? kExitOk : kExitRefused;
}

int VerifyPkcs1(const Args& A) {
  const std::string KeyPath = A.Option("key"), SigPath = A.Option("sig"), DigestHex = A.Option("digest");
  if (KeyPath.empty() || SigPath.empty() || DigestHex.empty()) return Usage();
  Bytes KeyFile, Signature, Digest, Modulus;
  if (!ReadWholeFile(KeyPath, &KeyFile) || !ReadWholeFile(SigPath, &Signature)) {
    std::fprintf(stderr, "boardsim crypto: cannot read the key or the signature\n");
    return kExitUsage;
  }
  // The digest length also selects the algorithm named to the service: 20 bytes mean SHA-1, 32
  // mean SHA-256. Other lengths have no algorithm here and are refused.
  if (!ParseHex(DigestHex, &Digest) || (Digest.size() != 20 && Digest.size() != 32)) {
    std::fprintf(stderr, "boardsim crypto: --digest takes 20 (SHA-1) or 32 (SHA-256) bytes in hex\n");
    return kExitUsage;
  }
  // A file of 256 bytes (or 257 with a leading zero) is the modulus itself; anything else is
  // taken as a DER certificate.
  if (KeyFile.size() == 256 || (KeyFile.size() == 257 && KeyFile[0] == 0)) {
    // Counting from the end drops the leading zero of a 257-byte file and takes a 256-byte file
    // whole.
    Modulus.assign(KeyFile.end() - 256, KeyFile.end());
  } else if (!CertificateModulus(KeyFile, &Modulus)) {
    std::fprintf(stderr, "boardsim crypto: %s is neither a 256-byte modulus nor a certificate with an RSA key\n",
                 KeyPath.c_str());
    return kExitUsage;
  }
  // DER puts a zero byte before an integer whose top bit is set, so a 2048-bit modulus from a
  // certificate can arrive as 257 bytes. Other lengths go on unchanged.
  if (Modulus.size() == 257 && Modulus[0] == 0) Modulus.erase(Modulus.begin());

  ServiceBoard Board;
  if (!Board.Start()) return kExitRefused;
  const EFI_GUID KeyGuid = EFI_CERT_RSA2048_GUID;
  const EFI_GUID Sha1 = EFI_HASH_ALGORITHM_SHA1_GUID, Sha256 = EFI_HASH_ALGORITHM_SHA256_GUID;
  // Both handles point into the vectors, so Modulus and Digest must stay alive and unchanged until
  // the service call returns.
  KeyHandle PublicKey = {KeyGuid, static_cast<UINT32>(Modulus.size()), Modulus.data()};
  KeyHandle DigestHandle = {Digest.size() == 20 ? Sha1 : Sha256, static_cast<UINT32>(Digest.size()), Digest.data()};
  const bool Pss = A.Flag("pss");
  EFI_STATUS Status = Board.Service->VerifyPkcs1(Board.Service, &PublicKey, &DigestHandle, Signature.data(),
                                                 Signature.size(), Pss ? SIGNATURE_PKCS1_PSS : SIGNATURE_PKCS1_V15);
  return Report(A, "verify-pkcs1", Status, {{"encoding", Pss ? "pss" : "pkcs1-v1.5"}});
}

int VerifyPkcs7(const Args& A) {
  const std::string P7Path = A.Option("p7"), AnchorPath = A.Option("anchor"), DataPath = A.Option("data");
  if (P7Path.empty()) return Usage();
  Bytes P7, Anchor, Data;
  if (!ReadWholeFile(P7Path, &P7) || (!AnchorPath.empty() && !ReadWholeFile(AnchorPath, &Anchor)) ||
      (!DataPath.empty() && !ReadWholeFile(DataPath, &Data))) {
    std::fprintf(stderr, "boardsim crypto: cannot read an input file\n");
    return kExitUsage;
  }
  char* End = nullptr;
  const std::string OpText = A.Option("op", "1");
  // Base 0 accepts decimal and 0x notation, so "19" and "0x13" choose the same operation. The
  // limit of 255 keeps the later cast to UINT8 exact.
  const unsigned long Op = std::strtoul(OpText.c_str(), &End, 0);
  if (End == OpText.c_str() || *End != 0 || Op > 255) return Usage();

  ServiceBoard Board;
  if (!Board.Start()) return kExitRefused;
  // Operations that return something need a data pointer even without --data: a work buffer
  // (its size is the text limit for operation 19).
  if (Data.empty()) Data.assign(256, 0);
  // A separate pointer, because an operation may redirect it to its own result. Data keeps owning
  // the buffer, and comparing the two afterwards shows whether that happened.
  UINT8* DataPointer = Data.data();
  UINTN DataSize = Data.size();
  // Operation 1 without --data gets null for both pointers instead of the zero-filled work buffer;
  // other operations get the buffer in any case.
  const bool PassData = !DataPath.empty() || Op != 1;
  EFI_STATUS Status = Board.Service->VerifyPkcs7(
      Board.Service, P7.data(), P7.size(), Anchor.empty() ? nullptr : Anchor.data(), Anchor.size(),
      PassData ? &DataPointer : nullptr, PassData ? &DataSize : nullptr, static_cast<UINT8>(Op), 0);

  std::vector<std::pair<std::string, std::string>> Extra = {{"operation", std::to_string(Op)}};
  // Results are read only after success and only when the pointers were passed; otherwise the
  // report carries just the operation number.
  if (Status == EFI_SUCCESS && PassData) {
    if (Op == 6) {
      Extra.push_back({"digest_algorithm", std::to_string(Data[0])});
    } else if (Op == 19) {
      // The search for the terminator is bounded by the buffer size, so text that fills the buffer
      // is not read past its end.
      Extra.push_back({"subject", std::string(reinterpret_cast<const char*>(Data.data()),
                                              strnlen(reinterpret_cast<const char*>(Data.data()), Data.size()))});
    } else if (Op == 16) {
      Extra.push_back({"timestamp", std::to_string(DataSize)});
    } else if (Op == 17 || Op == 18) {
      // The first byte at the returned pointer is printed as the count; a null pointer counts as
      // 0.
      Extra.push_back({"certificates", std::to_string(DataPointer != nullptr ? DataPointer[0] : 0)});
    } else if (DataPointer != Data.data() || Op == 9) {
      // A certificate, a modulus or a digest: pointer and length set by the operation.
      Extra.push_back({"data_length", std::to_string(DataSize)});
      // Shows at most 64 bytes: a 256-byte modulus prints as 128 hex digits and "...", while
      // data_length still says 256. It is read here while the board exists, since the pointer may
      // lead into the module's memory.
      Extra.push_back({"data", ToHex(DataPointer, DataSize < 64 ? DataSize : 64) + (DataSize > 64 ? "..." : "")});
    }
  }
  return Report(A, "verify-pkcs7", Status, Extra);
}

}  // namespace

// The first word picks the sub-command, which checks its own options; an empty or unknown one ends
// in the usage text and exit code 2.
int CmdCrypto(const Args& A) {
  if (A.words.empty()) return Usage();
  const std::string& Sub = A.words[0];
  if (Sub == "hash") return Hash(A);
  if (Sub == "verify-pkcs1") return VerifyPkcs1(A);
  if (Sub == "verify-pkcs7") return VerifyPkcs7(A);
  return Usage();
}

}  // namespace boardsim
