// capsule: builds, signs and inspects the board's capsule files.
//
//   capsule image -o IMAGE [--seed N] [--region-seed NAME=N]... [--version MAJOR.MINOR] [--tag TAG]
//   capsule layout                                   print the board's default layout
//   capsule build (--image IMAGE | --default-image) [--layout FILE] --key KEY.pem -o CAPSULE
//                 [--chain-key KEY.pem]... [--pss] [--sign-header] [--chain-key-only]
//                 [--pkcs7 --cert SIGNER.pem [--extra-cert CERT.pem]... [--digest sha256|sha384|sha512]]
//                 [--address-base N]
//   capsule key (--key KEY.pem | --cert CERT.pem) --kind rsa|sha256|x509 -o PAYLOAD
//   capsule key --placeholder -o PAYLOAD            a "$BAD" key: every capsule is refused
//   capsule show CAPSULE [--json]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/capsule/Capsule.h"
#include "tools/capsule/CommandLine.h"
#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/FlashImage.h"

using namespace capsule;

namespace {

// Options that take the next word as their value. Switches tested with Has, such as --pss, --json
// and --pkcs7, take none and are absent, so a new option read with Get or All belongs in this list
// too.
const std::initializer_list<const char*> kValueOptions = {
    "-o",           "--image",  "--layout", "--key",  "--chain-key",   "--cert",    "--extra-cert",
    "--digest",     "--kind",   "--seed",   "--region-seed", "--version", "--tag", "--address-base"};

bool Parse(int argc, char** argv, Args* args) { return ParseArgs(argc, argv, "capsule", kValueOptions, args); }

// Returns 1 so that a command can end with `return Fail(...)`. main keeps 2 for a command line it
// cannot dispatch.
int Fail(const std::string& message) {
  std::fprintf(stderr, "capsule: %s\n", message.c_str());
  return 1;
}

// `digits` is a minimum width, zero padded and not counting the 0x: Hex(0x1000, 7) gives
// 0x0001000, while a wider value is printed in full. The longest text the callers ask for is 0x
// plus 16 digits, which fits in the 32 bytes.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Shared by `image` and `build --default-image`, so both read these options alike. On false
// `error` is set and `options` may be half filled, so the callers drop it.
bool ImageOptionsFrom(const Args& args, ImageOptions* options, std::string* error) {
  // Base 0 accepts decimal, 0x hex and octal with a leading 0, so 010 means 8. Text without
  // leading digits counts as 0.
  options->seed = static_cast<uint32_t>(std::strtoul(args.Get("--seed", "1").c_str(), nullptr, 0));
  for (const auto& spec : args.All("--region-seed")) {
    auto eq = spec.find('=');
    // The name is checked against the board's table because region_seeds is keyed by plain text: a
    // mistyped region would otherwise enter the map as a key that belongs to no region.
    if (eq == std::string::npos || FindRegion(spec.substr(0, eq)) == nullptr) {
      *error = "--region-seed wants REGION=N with a region of the board";
      return false;
    }
    // With nothing after the '=' the pointer lands on the string's terminator, so NVRAM= gives
    // seed 0 and reads nothing beyond the text.
    options->region_seeds[spec.substr(0, eq)] = static_cast<uint32_t>(std::strtoul(spec.c_str() + eq + 1, nullptr, 0));
  }
  const std::string version = args.Get("--version");
  if (!version.empty()) {
    auto dot = version.find('.');
    if (dot == std::string::npos) {
      *error = "--version wants MAJOR.MINOR";
      return false;
    }
    // 18.07 becomes the texts "18" and "07" and the identity bytes 18 and 7, so the leading zero
    // survives only in the text. The first dot splits, and the casts below keep 8 bits: a major of
    // 300 would be stored as 44.
    options->major = version.substr(0, dot);
    options->minor = version.substr(dot + 1);
    options->identity_major = static_cast<uint8_t>(std::atoi(options->major.c_str()));
    options->identity_minor = static_cast<uint8_t>(std::atoi(options->minor.c_str()));
  }
  // The current value is passed as the fallback, so without --tag the default from ImageOptions
  // stays.
  options->project_tag = args.Get("--tag", options->project_tag);
  return true;
}

int CmdImage(const Args& args) {
  ImageOptions options;
  std::string error;
  if (!ImageOptionsFrom(args, &options, &error)) return Fail(error);
  const std::string out = args.Get("-o");
  if (out.empty()) return Fail("image: -o IMAGE is required");
  if (!WriteFile(out, BuildFlashImage(options))) return Fail("cannot write " + out);
  std::printf("wrote %s (32 MiB flash image)\n", out.c_str());
  return 0;
}

int CmdLayout(const Args&) {
  std::printf("# offset size attributes type\n%s", FormatLayout(DefaultLayout()).c_str());
  return 0;
}

// Gathers the image, the layout and the signing options in that order and returns at the first
// that fails. The output is written only after BuildCapsule succeeds, so a bad key or layout
// leaves an existing CAPSULE file as it was.
int CmdBuild(const Args& args) {
  std::string error;
  const std::string out = args.Get("-o");
  if (out.empty()) return Fail("build: -o CAPSULE is required");
  std::vector<uint8_t> image;
  // Tested first, so --default-image wins when both are given and --image is not opened.
  if (args.Has("--default-image")) {
    ImageOptions options;
    if (!ImageOptionsFrom(args, &options, &error)) return Fail(error);
    image = BuildFlashImage(options);
  } else if (!ReadFile(args.Get("--image"), &image)) {
    return Fail("build: --image IMAGE (a readable 32 MiB file) or --default-image is required");
  }
  // The base goes to the default layout and to the parser of a --layout file alike. The default is
  // 4 GiB minus 32 MiB: 0xFE000000 + 0x2000000 = 0x100000000, so a 32 MiB flash ends exactly at
  // the 4 GiB mark.
  const uint64_t base = std::strtoull(args.Get("--address-base", "0xFE000000").c_str(), nullptr, 0);
  std::vector<RomArea> layout = DefaultLayout(base);
  if (!args.Get("--layout").empty()) {
    std::vector<uint8_t> text;
    if (!ReadFile(args.Get("--layout"), &text)) return Fail("cannot read " + args.Get("--layout"));
    if (!ParseLayout(std::string(text.begin(), text.end()), base, &layout, &error)) return Fail(error);
  }
  SignOptions sign;
  // Both signature forms need the private key, so it is loaded before --pkcs7 is looked at.
  sign.key = LoadPrivateKey(args.Get("--key"), &error);
  if (!sign.key) return Fail("build: --key KEY.pem: " + error);
  for (const auto& path : args.All("--chain-key")) {
    KeyPtr key = LoadPrivateKey(path, &error);
    if (!key) return Fail(error);
    sign.chain_keys.push_back(key);
  }
  // The three switches set independent bits whichever form is chosen. CmdShow decodes the same
  // bits, so a new flag needs a text there as well.
  if (args.Has("--pss")) sign.flags |= kFlagPss;
  if (args.Has("--sign-header")) sign.flags |= kFlagSignHeader;
  if (args.Has("--chain-key-only")) sign.flags |= kFlagChainKeyOnly;
  // --cert, --extra-cert and --digest are read only in this branch. Without --pkcs7 they have no
  // effect and sign.form keeps its default.
  if (args.Has("--pkcs7")) {
    sign.form = SignatureForm::kPkcs7;
    sign.signer = LoadCertificate(args.Get("--cert"), &error);
    if (!sign.signer) return Fail("build: --pkcs7 needs --cert SIGNER.pem: " + error);
    for (const auto& path : args.All("--extra-cert")) {
      CertPtr cert = LoadCertificate(path, &error);
      if (!cert) return Fail(error);
      sign.extra_certs.push_back(cert);
    }
    sign.digest = args.Get("--digest", "sha256");
  }
  std::vector<uint8_t> file;
  if (!BuildCapsule(image, layout, sign, &file, &error)) return Fail(error);
  if (!WriteFile(out, file)) return Fail("cannot write " + out);
  std::printf("wrote %s (%s form, flags %s, %zu bytes)\n", out.c_str(), args.Has("--pkcs7") ? "PKCS#7" : "RSA",
              Hex(sign.flags, 1).c_str(), file.size());
  return 0;
}

// Collects what the source can give (modulus, certificate DER, digest of the signed part) and lets
// --kind pick one. A piece the source lacks stays empty, and the emptiness tests turn an
// impossible pairing, such as x509 from a bare key, into an error instead of an empty payload.
int CmdKey(const Args& args) {
  const std::string out = args.Get("-o");
  if (out.empty()) return Fail("key: -o PAYLOAD is required");
  std::string error;
  Bytes payload;
  if (args.Has("--placeholder")) {
    // Fills the place of a 2048-bit modulus, which is 256 bytes: "$BAD" and then 252 zeros. No key
    // file is read and --kind is ignored.
    Bytes key(256, 0);
    std::memcpy(key.data(), "$BAD", 4);
    payload = PlatformKeyPayload(kCertRsa2048Guid, key);
  } else {
    const std::string kind = args.Get("--kind", "rsa");
    Bytes modulus, der, tbs_digest;
    // A certificate takes precedence: with --cert present, --key is not read.
    if (!args.Get("--cert").empty()) {
      CertPtr cert = LoadCertificate(args.Get("--cert"), &error);
      if (!cert) return Fail(error);
      // X509_get0_pubkey lends a pointer that `cert` still owns. It must not be freed here, and it
      // must be used before `cert` goes out of scope.
      EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
      modulus = Modulus(public_key);
      der = CertificateDer(cert.get());
      tbs_digest = CertificateTbsDigest(cert.get());
    } else {
      KeyPtr key = LoadPrivateKey(args.Get("--key"), &error);
      if (!key) return Fail("key: --key KEY.pem or --cert CERT.pem is required: " + error);
      modulus = Modulus(key.get());
    }
    if (kind == "rsa") {
      if (modulus.empty()) return Fail("key: an RSA-2048 key is needed for --kind rsa");
      payload = PlatformKeyPayload(kCertRsa2048Guid, modulus);
    } else if (kind == "sha256") {
      // A certificate is named by the digest of its to-be-signed part, a bare key by its modulus.
      const Bytes digest = !tbs_digest.empty() ? tbs_digest : (modulus.empty() ? Bytes() : Sha256(modulus));
      if (digest.empty()) return Fail("key: no RSA-2048 key to digest");
      payload = PlatformKeyPayload(kCertSha256Guid, digest);
    } else if (kind == "sha256-modulus") {
      // Digests the modulus even for a certificate, where sha256 prefers the digest of the
      // to-be-signed part. For a bare key both kinds give the same payload.
      if (modulus.empty()) return Fail("key: no RSA-2048 key to digest");
      payload = PlatformKeyPayload(kCertSha256Guid, Sha256(modulus));
    } else if (kind == "x509") {
      if (der.empty()) return Fail("key: --kind x509 needs --cert CERT.pem");
      payload = PlatformKeyPayload(kCertX509Guid, der);
    } else {
      return Fail("key: --kind is rsa, sha256, sha256-modulus or x509");
    }
  }
  if (!WriteFile(out, payload)) return Fail("cannot write " + out);
  std::printf("wrote %s (platform key payload, %zu bytes)\n", out.c_str(), payload.size());
  return 0;
}

// Two digits per byte for at most `n` bytes; a shorter `b` simply ends earlier. `two` needs its
// third byte for the terminator.
std::string HexBytes(const Bytes& b, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < b.size() && i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  return s;
}

// The exit status is 1 when InspectCapsule lists a problem, in the text and the JSON form alike,
// so a script can judge a capsule by status alone. The fields are printed first either way.
int CmdShow(const Args& args) {
  if (args.words.empty()) return Fail("show: CAPSULE is required");
  std::vector<uint8_t> file;
  if (!ReadFile(args.words[0], &file)) return Fail("cannot read " + args.words[0]);
  const CapsuleInfo info = InspectCapsule(file);
  if (args.Has("--json")) {
    // The JSON is put together by hand, so the commas live in the format strings: each field ahead
    // of the layout brings its own trailing comma, and the loops put one before every element but
    // the first. A new field has to keep to this. Numbers are decimal here, unlike in the text
    // form.
    std::printf("{\"guid_ok\":%s,\"header_size\":%u,\"flags\":%u,\"capsule_size\":%u,\"image_offset\":%u,"
                "\"layout_offset\":%u,\"cert_length\":%u,\"cert_type\":%u,\"form\":\"%s\",\"chain_entries\":%u,",
                info.guid_ok ? "true" : "false", info.header_size, info.flags, info.capsule_size, info.image_offset,
                info.layout_offset, info.cert_length, info.cert_type, info.pkcs7 ? "pkcs7" : "rsa", info.chain_entries);
    std::printf("\"firmware_id\":");
    // The key is printed in both cases, with null when no id was found, so a reader can count on
    // it being there.
    if (info.has_firmware_id)
      std::printf("{\"tag\":\"%s\",\"major\":\"%s\",\"minor\":\"%s\"},", info.project_tag.c_str(), info.major.c_str(),
                  info.minor.c_str());
    else
      std::printf("null,");
    std::printf("\"layout\":[");
    for (size_t i = 0; i < info.layout.size(); ++i) {
      const auto& a = info.layout[i];
      std::printf("%s{\"address\":%llu,\"offset\":%u,\"size\":%u,\"type\":%u,\"attributes\":%u}", i ? "," : "",
                  static_cast<unsigned long long>(a.address), a.offset, a.size, a.type, a.attributes);
    }
    std::printf("],\"problems\":[");
    for (size_t i = 0; i < info.problems.size(); ++i) std::printf("%s\"%s\"", i ? "," : "", info.problems[i].c_str());
    std::printf("]}\n");
    return info.problems.empty() ? 0 : 1;
  }
  std::printf("capsule        %s\n", args.words[0].c_str());
  std::printf("GUID           %s\n", info.guid_ok ? "4A3CA68B-7723-48FB-803D-578CC1FEC44D" : "(not a capsule)");
  std::printf("header size    %s\n", Hex(info.header_size, 4).c_str());
  // The PSS bit chooses between two names, while the other two bits add text only when set. With
  // only kFlagSignHeader set this reads "PKCS#1 v1.5, header signed".
  std::printf("flags          %s (%s%s%s)\n", Hex(info.flags, 1).c_str(), info.flags & kFlagPss ? "PSS" : "PKCS#1 v1.5",
              info.flags & kFlagSignHeader ? ", header signed" : "",
              info.flags & kFlagChainKeyOnly ? ", chain signs the key" : "");
  std::printf("capsule size   %s\n", Hex(info.capsule_size, 7).c_str());
  std::printf("image offset   %s\nlayout offset  %s\n", Hex(info.image_offset, 4).c_str(),
              Hex(info.layout_offset, 4).c_str());
  std::printf("certificate    %s form, %u bytes, type %s\n", info.pkcs7 ? "PKCS#7" : "RSA", info.cert_length,
              Hex(info.cert_type, 4).c_str());
  if (!info.pkcs7) std::printf("modulus        %s... (%u chain entries)\n", HexBytes(info.modulus, 16).c_str(), info.chain_entries);
  if (info.has_firmware_id)
    std::printf("firmware id    %s %s.%s\n", info.project_tag.c_str(), info.major.c_str(), info.minor.c_str());
  else
    std::printf("firmware id    (none found)\n");
  std::printf("layout (%zu areas)\n  address            offset     size       attributes\n", info.layout.size());
  for (const auto& a : info.layout)
    std::printf("  %s %s %s %s\n", Hex(a.address, 16).c_str(), Hex(a.offset, 7).c_str(), Hex(a.size, 7).c_str(),
                AttributeText(a.attributes).c_str());
  for (const auto& problem : info.problems) std::printf("problem: %s\n", problem.c_str());
  return info.problems.empty() ? 0 : 1;
}

void Usage() {
  std::printf(
      "usage: capsule <command> ...\n"
      "  image -o IMAGE [--seed N] [--region-seed REGION=N]... [--version MAJOR.MINOR] [--tag TAG]\n"
      "  layout\n"
      "  build (--image IMAGE | --default-image) [--layout FILE] --key KEY.pem -o CAPSULE\n"
      "        [--chain-key KEY.pem]... [--pss] [--sign-header] [--chain-key-only]\n"
      "        [--pkcs7 --cert SIGNER.pem [--extra-cert CERT.pem]... [--digest sha256|sha384|sha512]]\n"
      "  key (--key KEY.pem | --cert CERT.pem) --kind rsa|sha256|sha256-modulus|x509 -o PAYLOAD\n"
      "  key --placeholder -o PAYLOAD\n"
      "  show CAPSULE [--json]\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Usage text that was asked for is a success, but a missing command is an error: the same output
  // ends with 0 or 2.
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    Usage();
    return argc < 2 ? 2 : 0;
  }
  Args args;
  // Options are parsed before the command is looked up, so a parse failure ends with 2 whatever
  // the command is.
  if (!Parse(argc, argv, &args)) return 2;
  const std::string command = argv[1];
  if (command == "image") return CmdImage(args);
  if (command == "layout") return CmdLayout(args);
  if (command == "build") return CmdBuild(args);
  if (command == "key") return CmdKey(args);
  if (command == "show") return CmdShow(args);
  Usage();
  return 2;
}
