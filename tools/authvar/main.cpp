// authvar: makes authenticated variable payloads (the SetVariable data) and keys.
//
//   authvar key --cn NAME --key KEY.pem --cert CERT.pem      new RSA-2048 key, self-signed certificate
//   authvar list (--x509 CERT.pem | --sha256 HEX[,HEX...]) [--owner GUID] -o LIST   an EFI_SIGNATURE_LIST
//   authvar sign --name NAME --guid GUID [--attrs A] [--append] [--time YYYY-MM-DDThh:mm:ss | --time zero]
//                (--data FILE | --empty) --key KEY.pem --cert CERT.pem -o PAYLOAD
//   authvar counter --count N (--data FILE | --empty) --key KEY.pem -o PAYLOAD
//   authvar show PAYLOAD
//
// GUID is 8-4-4-4-12, "global" or "image" (the image-security databases db/dbx/dbt/dbr).
// --attrs defaults to 0x27; --append adds 0x40 (it is part of what is signed). A PK, KEK or
// db payload signs a list made with "authvar list"; --empty makes a delete.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/authvar/AuthVar.h"
#include "tools/capsule/CommandLine.h"
#include "tools/capsule/Keys.h"

using namespace authvar;

namespace {

using capsule::Args;

// Returns the exit status 1, so a command can report and leave in one statement; main keeps 2 for
// usage errors.
int Fail(const std::string& message) {
  std::fprintf(stderr, "authvar: %s\n", message.c_str());
  return 1;
}

bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
  return (bool)f;
}

bool ParseGuid(const std::string& text, EFI_GUID* out) {
  // The comma operator assigns first and then yields true.
  if (text == "global") return *out = kGlobalGuid, true;
  if (text == "image") return *out = kImageSecurityGuid, true;
  unsigned d1, d2, d3, b[8];
  char tail;
  // Eleven conversions mean every field was read and nothing followed, as a trailing character
  // would make twelve. The widths in the format are only maxima, so the length test of 36 is what
  // refuses shortened fields.
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &tail) != 11 || text.size() != 36)
    return false;
  *out = EFI_GUID{d1, (uint16_t)d2, (uint16_t)d3, {}};
  for (int i = 0; i < 8; ++i) out->Data4[i] = (uint8_t)b[i];
  return true;
}

// Appends to out without clearing it, and empty text succeeds with no bytes, so callers pass an
// empty vector and check the size they need.
bool ParseHexBytes(const std::string& text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
    out->push_back((uint8_t)v);
  }
  return true;
}

// --empty wins when --data is given too, and leaves data as the caller passed it, which is empty.
// The error text is set only on failure.
bool DataOf(const Args& a, Bytes* data, std::string* error) {
  if (a.Has("--empty")) return true;
  if (a.Get("--data").empty()) return *error = "give --data FILE or --empty", false;
  if (!ReadFile(a.Get("--data"), data)) return *error = "cannot read " + a.Get("--data"), false;
  return true;
}

int Key(const Args& a) {
  if (a.Get("--key").empty() || a.Get("--cert").empty()) return Fail("key needs --key and --cert");
  capsule::KeyPtr key = capsule::GenerateRsaKey(2048);
  capsule::CertPtr cert = capsule::SelfSignedCertificate(key, a.Get("--cn", "Platform Key"));
  // The private key is written first, so when the certificate cannot be written the key file is
  // already there.
  if (!capsule::WritePrivateKeyPem(key, a.Get("--key")) || !capsule::WriteCertificatePem(cert, a.Get("--cert")))
    return Fail("cannot write the key or certificate");
  std::printf("key %s, certificate %s (CN=%s)\n", a.Get("--key").c_str(), a.Get("--cert").c_str(),
              a.Get("--cn", "Platform Key").c_str());
  return 0;
}

int List(const Args& a) {
  // Used as the signature owner unless --owner replaces it.
  EFI_GUID owner = {0x1D5A2B3C, 0x77E1, 0x4C8A, {0x9B, 0x05, 0x2E, 0x61, 0x4F, 0x33, 0xA0, 0x17}};
  if (!a.Get("--owner").empty() && !ParseGuid(a.Get("--owner"), &owner)) return Fail("bad --owner");
  Bytes list;
  std::string error;
  // --x509 takes precedence: when both are given, --sha256 is not looked at.
  if (!a.Get("--x509").empty()) {
    capsule::CertPtr cert = capsule::LoadCertificate(a.Get("--x509"), &error);
    if (!cert) return Fail(error);
    list = X509List(owner, capsule::CertificateDer(cert.get()));
  } else if (!a.Get("--sha256").empty()) {
    std::vector<Bytes> digests;
    // The added comma ends the last digest like the others, so the loop needs no special case:
    // "A,B" becomes "A,B," and yields A, then B.
    std::string all = a.Get("--sha256") + ",";
    for (size_t at = 0, comma; (comma = all.find(',', at)) != std::string::npos; at = comma + 1) {
      Bytes d;
      // The size test also catches an empty item, as in "A,,B". It keeps all digests at 32 bytes,
      // which the list needs because its entry size comes from the first one.
      if (!ParseHexBytes(all.substr(at, comma - at), &d) || d.size() != 32) return Fail("a SHA-256 digest is 64 hex digits");
      digests.push_back(d);
    }
    list = Sha256List(owner, digests);
  } else {
    return Fail("list needs --x509 CERT.pem or --sha256 HEX");
  }
  if (a.Get("-o").empty() || !WriteFile(a.Get("-o"), list)) return Fail("cannot write -o");
  std::printf("signature list: %zu bytes\n", list.size());
  return 0;
}

int Sign(const Args& a) {
  EFI_GUID guid;
  if (a.Get("--name").empty() || !ParseGuid(a.Get("--guid"), &guid)) return Fail("sign needs --name and --guid");
  // Base 0 lets the prefix choose the radix, so 0x27 and 39 are the same value.
  uint32_t attributes = (uint32_t)std::stoul(a.Get("--attrs", "0x27"), nullptr, 0);
  // Has to happen before signing, because the attributes are part of the signed bytes: the default
  // 0x27 becomes 0x67. The caller of SetVariable must pass that same value, which is why it is
  // printed at the end.
  if (a.Has("--append")) attributes |= kAppend;
  // Without --time this stays at the fixed default of 2026-01-01, not the current time. UEFI
  // expects a later timestamp for each write that replaces a time-authenticated variable, so
  // successive updates need an explicit --time.
  Time time;
  if (!a.Get("--time").empty() && !ParseTime(a.Get("--time"), &time)) return Fail("--time is YYYY-MM-DDThh:mm:ss or zero");
  Bytes data;
  std::string error;
  if (!DataOf(a, &data, &error)) return Fail(error);
  capsule::KeyPtr key = capsule::LoadPrivateKey(a.Get("--key"), &error);
  // The certificate is loaded only once the key has been, so error still holds the key's message
  // and the one test of cert below covers both.
  capsule::CertPtr cert = key ? capsule::LoadCertificate(a.Get("--cert"), &error) : nullptr;
  if (!cert) return Fail(error.empty() ? "sign needs --key and --cert" : error);
  const std::string name = a.Get("--name");
  // Each char becomes one UTF-16 unit, which suits ASCII variable names.
  const Bytes payload = TimeAuthenticated(std::u16string(name.begin(), name.end()), guid, attributes, time, data,
                                          key.get(), cert.get());
  // A successful payload always holds at least the descriptor, even with --empty, so an empty
  // result can only mean failure.
  if (payload.empty()) return Fail("OpenSSL could not sign");
  if (a.Get("-o").empty() || !WriteFile(a.Get("-o"), payload)) return Fail("cannot write -o");
  // The descriptor size printed here includes the 16-byte timestamp.
  std::printf("%s: %zu bytes (descriptor %zu, data %zu), attributes 0x%X\n", name.c_str(), payload.size(),
              payload.size() - data.size(), data.size(), attributes);
  return 0;
}

int Counter(const Args& a) {
  Bytes data;
  std::string error;
  // DataOf is not run when --count is missing, so an empty error identifies that case.
  if (a.Get("--count").empty() || !DataOf(a, &data, &error)) return Fail(error.empty() ? "counter needs --count" : error);
  capsule::KeyPtr key = capsule::LoadPrivateKey(a.Get("--key"), &error);
  if (!key) return Fail(error.empty() ? "counter needs --key" : error);
  // Base 0 again, so the count may be given in decimal or with 0x.
  const Bytes payload = CounterAuthenticated(std::stoull(a.Get("--count"), nullptr, 0), data, key.get());
  if (payload.empty()) return Fail("the key must be RSA-2048");
  if (a.Get("-o").empty() || !WriteFile(a.Get("-o"), payload)) return Fail("cannot write -o");
  std::printf("counter-based payload: %zu bytes\n", payload.size());
  return 0;
}

int Show(const Args& a) {
  Bytes payload;
  if (a.words.empty() || !ReadFile(a.words[0], &payload)) return Fail("show PAYLOAD");
  TimeAuthLayout layout;
  // Must succeed before the time is printed, since the bytes below are read at fixed offsets.
  if (!DescribeTimeAuthenticated(payload, &layout)) return Fail("not a time-based payload (certificate length outside the data)");
  // The year is little-endian: EA 07 gives 0x07EA, which is 2026. The nanoseconds, time zone and
  // daylight fields are not shown.
  std::printf("time      %u-%02u-%02u %02u:%02u:%02u\n", payload[0] | payload[1] << 8, payload[2], payload[3],
              payload[4], payload[5], payload[6]);
  std::printf("pkcs7     %zu bytes at %zu\n", layout.cert_size, layout.cert_at);
  std::printf("data      %zu bytes at %zu\n", payload.size() - layout.data_at, layout.data_at);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  // Lists the options whose value the commands fetch with Get; --empty and --append are tested
  // with Has and stay out. A new option that takes a value belongs here too.
  if (!capsule::ParseArgs(argc, argv, "authvar",
                          {"--cn", "--key", "--cert", "--x509", "--sha256", "--owner", "-o", "--name", "--guid",
                           "--attrs", "--time", "--data", "--count"},
                          &a))
    return 2;
  // With no subcommand the name is empty, matches nothing below and ends in the usage text.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "key") return Key(a);
  if (command == "list") return List(a);
  if (command == "sign") return Sign(a);
  if (command == "counter") return Counter(a);
  if (command == "show") return Show(a);
  std::fprintf(stderr, "usage: authvar key | list | sign | counter | show (see the header of tools/authvar/main.cpp)\n");
  return 2;
}
