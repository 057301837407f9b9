// boardsim secure-flash: the secure flash service as the OS side reaches it. Every form boots
// the firmware (give the board's platform key with --platform-key FILE, the payload the capsule
// tool's "key" command writes).
//
//   secure-flash [--json]                       the policy block and the service's state
//   secure-flash verify CAPSULE [--json]         upload through SMI 0x1D, operation 4; exit 0 only
//                                                when the capsule was verified
//   secure-flash load CAPSULE [--method 2|4] [--write REGION] [--json]
//                                                upload, set the method, show the state (handle,
//                                                verified layout) and try a guarded write of the
//                                                region's first 4 KiB block from the capsule
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/secure_flash/SecureFlashProtocol.h"
#include "sim/machine/FlashLayout.h"
#include "sim/machine/MemoryMap.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"
#include "uefi/PlatformFlash.h"

namespace boardsim {

namespace {

// OS memory the requests use: the block, then the 64 KiB chunk buffer.
constexpr uint64_t kBlock = sim::layout::kPhysAllocBase;
// The chunk buffer starts one 4 KiB page above the request block, so a block must stay under
// 0x1000 bytes or it would run into the chunk data.
constexpr uint64_t kChunk = sim::layout::kPhysAllocBase + 0x1000;
// Base added to a flash offset to get the address handed to the flash protocol: offset 0x3000
// becomes 0xFE003000.
constexpr uint64_t kFlashWindow = 0xFE000000;

const char* kUsage =
    "usage: boardsim secure-flash [--json]\n"
    "       boardsim secure-flash verify CAPSULE [--json]\n"
    "       boardsim secure-flash load CAPSULE [--method 2|4] [--write REGION] [--json]\n"
    "  every form takes --platform-key FILE (capsule key ... -o FILE) and --flash FILE\n";

// Plays the OS caller. Every request is built in the same block at kBlock and the reply lands
// there too, so each method copies what it needs out before the next SMI overwrites it. The board
// is held by reference and must outlive this object.
struct Os {
  sim::Board& board;
  uint8_t* Ram(uint64_t pa) { return board.machine().RamPointer(pa); }
  // The block's address travels split, low half in EBX and high half in ECX: 0x123456000 gives EBX
  // 0x23456000 and ECX 1. Both must be set before the port write, because that write is what
  // raises the SMI.
  void Smi(uint8_t command, uint64_t block) {
    board.machine().Processor().Registers().ebx = static_cast<uint32_t>(block);
    board.machine().Processor().Registers().ecx = static_cast<uint32_t>(block >> 32);
    board.machine().PortOut(sim::layout::kSmiCommandPort, command, 1);
  }
  FLASH_POLICY_BLOCK Policy() {
    // Clearing the block first keeps bytes of an earlier request from being read back as policy.
    std::memset(Ram(kBlock), 0, sizeof(FLASH_POLICY_BLOCK));
    Smi(SECURE_FLASH_SMI_GET_POLICY, kBlock);
    FLASH_POLICY_BLOCK out;
    std::memcpy(&out, Ram(kBlock), sizeof out);
    return out;
  }
  // The file in 64 KiB chunks, as the update library uploads it.
  bool Upload(const std::vector<uint8_t>& file, bool progress) {
    // A file of 0x21000 bytes goes out as three requests, at offsets 0, 0x10000 and 0x20000, the
    // last with a count of 0x1000. An empty file sends no request and still returns true.
    for (size_t offset = 0; offset < file.size(); offset += 0x10000) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(0x10000, file.size() - offset));
      std::memcpy(Ram(kChunk), file.data() + offset, count);
      // The fourth field goes in as 1, so a request that nobody answers does not look like a
      // success.
      FLASH_LOAD_BLOCK block{kChunk, static_cast<uint32_t>(offset), count, 1, {}};
      std::memcpy(Ram(kBlock), &block, sizeof block);
      Smi(SECURE_FLASH_SMI_LOAD_IMAGE, kBlock);
      // Byte 16 must have come back as 0 for the upload to go on. The first refused chunk ends it,
      // and the later chunks are not sent.
      if (Ram(kBlock)[16] != 0) return false;
      if (progress) Progress("upload", offset + count, file.size());
    }
    return true;
  }
  // Sends the operation and reads the same block back, so the returned copy carries the service's
  // answer: the caller takes Status and Handle from it.
  FLASH_METHOD_BLOCK Method(uint8_t operation) {
    FLASH_METHOD_BLOCK block{};
    block.Update.Operation = operation;
    block.Update.RegionMask = 7;
    std::memcpy(Ram(kBlock), &block, sizeof block);
    Smi(SECURE_FLASH_SMI_SET_METHOD, kBlock);
    std::memcpy(&block, Ram(kBlock), sizeof block);
    return block;
  }
};

// Gives the interface on the first handle that carries the protocol, or null when no module
// installed it. CmdSecureFlash takes null to mean that the service is not running.
SECURE_FLASH_INTERFACE* FindInterface(sim::Board& board) {
  const EFI_GUID guid = SECURE_FLASH_INTERFACE_GUID;
  for (EFI_HANDLE handle : board.smm().SmmProtocols().HandlesWith(guid)) {
    void* interface = nullptr;
    board.smm().SmmProtocols().HandleProtocol(handle, &guid, &interface);
    return static_cast<SECURE_FLASH_INTERFACE*>(interface);
  }
  return nullptr;
}

std::string HexBytes(const uint8_t* p, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// Each name is added with a trailing space, and the last space is cut at the end. The empty case
// must return before that cut, since pop_back on an empty string is undefined. Either firmware ID
// bit gives a single "fid".
std::string AttributeText(uint32_t a) {
  std::string out;
  if (a & ROM_AREA_SIGNED) out += "signed ";
  if (a & ROM_AREA_POLICY_1) out += "policy1 ";
  if (a & (ROM_AREA_FIRMWARE_ID_2 | ROM_AREA_FIRMWARE_ID_8)) out += "fid ";
  if (out.empty()) return "-";
  out.pop_back();
  return out;
}

// The region's end is exclusive. Subtracting the start after the first test, rather than adding
// offset and size, keeps the comparison from wrapping near the top of 32 bits.
const char* RegionAt(uint32_t offset) {
  for (const auto& region : sim::flash::kRegions)
    if (offset >= region.offset && offset - region.offset < region.size) return region.name;
  return "-";
}

// Reads the service's state straight from its interface, without an SMI. With json set, the caller
// must already have an object open, since the keys are written into it.
void PrintState(SECURE_FLASH_INTERFACE* sf, Json* json) {
  std::vector<ROM_AREA_ENTRY> layout;
  // The layout ends at the first entry of size 0; a null pointer counts as an empty layout.
  for (const ROM_AREA_ENTRY* e = sf->VerifiedLayout; e != nullptr && e->Size != 0; ++e) layout.push_back(*e);
  if (json != nullptr) {
    json->Str("handle", Hex(sf->Handle)).Bool("verified", sf->Handle != 0).BeginArray("verified_layout");
    for (const auto& e : layout)
      json->BeginObject()
          .Str("address", Hex(e.Address, 16))
          .Str("offset", Hex(e.Offset, 7))
          .Str("size", Hex(e.Size, 7))
          .Str("region", RegionAt(e.Offset))
          .Str("attributes", Hex(e.Attributes, 4))
          .EndObject();
    json->EndArray();
    return;
  }
  std::printf("handle          %s (%s)\n", Hex(sf->Handle).c_str(), sf->Handle != 0 ? "verified for flashing" : "nothing verified");
  if (layout.empty()) return;
  std::printf("verified layout\n");
  Table table({"address", "offset", "size", "region", "attributes"});
  for (const auto& e : layout)
    table.Row({Hex(e.Address, 16), Hex(e.Offset, 7), Hex(e.Size, 7), RegionAt(e.Offset), AttributeText(e.Attributes)});
  table.Print();
}

}  // namespace

// Arguments are checked before the board is built, so a bad command line returns 2 without booting
// anything. A service that is not running, or a refused capsule, returns 1.
int CmdSecureFlash(const Args& args) {
  const std::string action = args.words.empty() ? "state" : args.words[0];
  if (action != "state" && action != "verify" && action != "load") {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::vector<uint8_t> file;
  if (action != "state") {
    if (args.words.size() < 2 || !ReadWholeFile(args.words[1], &file)) {
      std::fprintf(stderr, "boardsim secure-flash: cannot read the capsule file\n%s", kUsage);
      return 2;
    }
  }
  // Checked for every action, though only load uses it. Because just "2" and "4" get through, the
  // later std::stoi cannot throw.
  const std::string method_text = args.Option("method", "4");
  if (method_text != "2" && method_text != "4") {
    std::fprintf(stderr, "boardsim secure-flash: --method is 2 (capsule at the next reset) or 4 (flash now)\n");
    return 2;
  }
  sim::Board board(BoardOptionsFrom(args));
  const std::vector<ModuleRun> runs = StartPlatformModules(board);
  // The lookup has to follow StartPlatformModules, as the protocol exists only once its module has
  // run.
  SECURE_FLASH_INTERFACE* sf = FindInterface(board);
  Json json;
  Json* out = args.json ? &json : nullptr;
  if (out) json.BeginObject();
  if (sf == nullptr) {
    std::string why = "Ostrel is not running";
    for (const auto& run : runs)
      if (run.name == "Ostrel") why += " (entry status " + StatusText(run.status) + ")";
    if (args.Option("platform-key").empty()) why += "; give the platform key with --platform-key FILE";
    if (out) {
      json.Bool("running", false).Str("error", why).EndObject().Print();
    } else {
      std::fprintf(stderr, "boardsim secure-flash: %s\n", why.c_str());
    }
    return 1;
  }
  Os os{board};
  const FLASH_POLICY_BLOCK policy = os.Policy();
  // Trailing 0xFF bytes are taken as padding and dropped: if bytes 32 to 255 are all 0xFF,
  // key_bytes ends at 32, and a field of nothing but 0xFF gives 0.
  size_t key_bytes = 256;
  while (key_bytes > 0 && policy.Key[key_bytes - 1] == 0xFF) --key_bytes;
  if (out) {
    json.Bool("running", true).Num("policy0", policy.Policy[0]).Num("policy1", policy.Policy[1])
        .Str("key", HexBytes(policy.Key, key_bytes));
  } else {
    std::printf("policy bytes    %u %u (1 recovery, 2 capsule at the next reset, 4 flash now)\n", policy.Policy[0],
                policy.Policy[1]);
    std::printf("platform key    %s%s (%zu bytes shown)\n", HexBytes(policy.Key, std::min<size_t>(key_bytes, 16)).c_str(),
                key_bytes > 16 ? "..." : "", key_bytes);
  }
  if (action == "state") {
    PrintState(sf, out);
    if (out) json.EndObject().Print();
    return 0;
  }

  const bool uploaded = os.Upload(file, !args.json);
  // verify uses the flash operation whatever --method says; load uses the option, which defaults
  // to 4.
  const uint8_t operation = action == "verify" ? SECURE_FLASH_OP_FLASH : static_cast<uint8_t>(std::stoi(method_text));
  FLASH_METHOD_BLOCK result{};
  // Preset to refused, so a failed upload, after which no method request is sent, still reports
  // status 1.
  result.Status = 1;
  if (uploaded) result = os.Method(operation);
  const bool accepted = uploaded && result.Status == 0;
  if (out) {
    json.Bool("uploaded", uploaded).Num("operation", operation).Bool("accepted", accepted).Num("status", result.Status);
  } else {
    std::printf("upload          %s (%zu bytes)\n", uploaded ? "stored" : "FAILED", file.size());
    std::printf("operation %u     %s\n", operation, accepted ? "accepted" : "refused (status 1)");
  }
  PrintState(sf, out);

  // verify also demands a non-zero handle, while load is content with status 0. The guarded write
  // below reports its outcome but does not change this code.
  int exit_code = action == "verify" ? (accepted && result.Handle != 0 ? 0 : 1) : (accepted ? 0 : 1);
  const std::string region_name = args.Option("write");
  // The write is tried even when the method was refused, so the output shows what the flash
  // protocol does in that state too.
  if (action == "load" && !region_name.empty()) {
    const sim::flash::Region* region = nullptr;
    for (const auto& r : sim::flash::kRegions)
      if (region_name == r.name) region = &r;
    // Flash offset 0 sits at 0x1000 in the capsule file, so a region at 0x20000 needs a file of at
    // least 0x22000 bytes to supply its first block.
    if (region == nullptr || file.size() < 0x1000 + region->offset + 0x1000u) {
      std::fprintf(stderr, "boardsim secure-flash: --write wants a region of the flash table\n");
      return 2;
    }
    void* interface = nullptr;
    board.smm().SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface);
    auto* flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
    std::vector<uint8_t> data(file.begin() + 0x1000 + region->offset, file.begin() + 0x1000 + region->offset + 0x1000);
    // Device writes are enabled just around the one Update call and disabled again whatever status
    // it returns.
    flash->DeviceWriteEnable();
    const EFI_STATUS status = flash->Update(kFlashWindow + region->offset, data.size(), data.data());
    flash->DeviceWriteDisable();
    std::vector<uint8_t> now(0x1000);
    flash->Read(kFlashWindow + region->offset, now.size(), now.data());
    // Compared by reading the flash back, not by trusting the status. It is also true when the
    // block already held these bytes, so status and comparison are reported separately.
    const bool equal = now == data;
    if (out) {
      json.Key("write")
          .BeginObject()
          .Str("region", region->name)
          .Str("status", StatusText(status))
          .Bool("flash_equals_capsule", equal)
          .EndObject();
    } else {
      std::printf("guarded write   %s block 0 (%s): %s; flash %s the capsule's bytes\n", region->name,
                  Hex(kFlashWindow + region->offset).c_str(), StatusText(status).c_str(), equal ? "holds" : "does not hold");
    }
  }
  if (out) json.EndObject().Print();
  return exit_code;
}

}  // namespace boardsim
