// SetMethod operation 4 on a full 0x2001000-byte capsule (authentication and the 8192 block
// digests), raised as the OS raises it, next to OpenSSL's SHA-256 of the same bytes.
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "firmware/secure_flash/SecureFlashProtocol.h"
#include "sim/board/DefaultFlashImage.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "tools/capsule/Capsule.h"

namespace crypto_bench {
namespace {

constexpr uint64_t kBlock = 0x08000000;
constexpr uint64_t kCapsule = 0x08100000;

struct SecureFlashBoard {
  sim::Machine machine;
  std::unique_ptr<sim::smm::SmmCore> core;
  std::vector<uint8_t> file;
  bool ready = false;

  SecureFlashBoard() {
    machine.Flash().Build(sim::BuildDefaultFlashImage);
    core = std::make_unique<sim::smm::SmmCore>(machine);
    capsule::KeyPtr key = capsule::GenerateRsaKey(2048);
    core->Hobs().AddGuidHob(
        EFI_GUID{0x4E0F9BD4, 0xE338, 0x4B26, {0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B}},
        capsule::PlatformKeyPayload(capsule::kCertRsa2048Guid, capsule::Modulus(key.get())));
    capsule::SignOptions sign;
    sign.key = key;
    std::vector<uint8_t> image = capsule::BuildFlashImage();
    std::string error;
    if (!capsule::BuildCapsule(image, capsule::DefaultLayout(), sign, &file, &error)) return;
    if (core->LoadModule("SignatureVerifier") != EFI_SUCCESS || core->LoadModule("Ostrel") != EFI_SUCCESS) return;
    std::memcpy(machine.RamPointer(kCapsule), file.data(), file.size());
    // One upload through SetMethod's capsule address; the timed requests use the loaded image.
    ready = SetMethod(kCapsule, static_cast<uint32_t>(file.size()));
  }
  bool SetMethod(uint64_t capsule_address = 0, uint32_t size = 0) {
    FLASH_METHOD_BLOCK block{};
    block.Update.Operation = SECURE_FLASH_OP_FLASH;
    block.Update.RegionMask = 7;
    std::memcpy(block.Update.Name, &capsule_address, 8);
    block.Update.ImageSize = size;
    std::memcpy(machine.RamPointer(kBlock), &block, sizeof block);
    machine.Processor().Registers().ebx = static_cast<uint32_t>(kBlock);
    machine.Processor().Registers().ecx = 0;
    machine.PortOut(0xB2, SECURE_FLASH_SMI_SET_METHOD, 1);
    return machine.RamPointer(kBlock)[29] == 0;
  }
};

SecureFlashBoard& Board() {
  static SecureFlashBoard board;
  return board;
}

void BM_CapsuleSha256_OpenSSL(benchmark::State& State) {
  const auto& file = Board().file;
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned Size;
  double PerIteration = TimeIterations(State, [&] {
    EVP_Digest(file.data(), file.size(), Out, &Size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(Out);
  });
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)file.size());
  RecordBaseline("operation4", PerIteration);
}

// Each iteration times OpenSSL's digest of the capsule and then the request, and the ratio is
// taken between the best time of each: on a loaded machine both see the same moments, so the
// ratio does not depend on what else ran while one of them was measured.
void BM_Operation4_Ours(benchmark::State& State) {
  SecureFlashBoard& board = Board();
  if (!board.ready) {
    State.SkipWithError("the board did not verify the capsule");
    return;
  }
  const auto& file = board.file;
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned Size;
  bool verified = true;
  double BestOurs = 1e30, BestOpenssl = 1e30;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    EVP_Digest(file.data(), file.size(), Out, &Size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(Out);
    auto Middle = std::chrono::steady_clock::now();
    verified = board.SetMethod() && verified;
    auto End = std::chrono::steady_clock::now();
    double Openssl = std::chrono::duration<double>(Middle - Start).count();
    double Ours = std::chrono::duration<double>(End - Middle).count();
    State.SetIterationTime(Ours);
    BestOpenssl = Openssl < BestOpenssl ? Openssl : BestOpenssl;
    BestOurs = Ours < BestOurs ? Ours : BestOurs;
  }
  if (!verified) State.SkipWithError("operation 4 failed");
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)file.size());
  State.counters["openssl_best_ms"] = BestOpenssl * 1e3;
  State.counters["ours_best_ms"] = BestOurs * 1e3;
  State.counters["time_vs_openssl"] = BestOurs / BestOpenssl;
  State.counters["speed_vs_openssl"] = BestOpenssl / BestOurs;
}

BENCHMARK(BM_CapsuleSha256_OpenSSL)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Operation4_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crypto_bench
