// The board fixture of the boot configuration tests: BootConfigService
// started after the variable service and the setup name table, reached as
// an ACPI method reaches it (a request in the buffer "RAMA" names, then
// software SMI 0xDA); variables read and written through the variable
// service's own SMM protocol.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/acpi/RamaMethod.h"
#include "sim/board/Board.h"
#include "sim/machine/PhysRange.h"

#include <unistd.h>

namespace boot_config_test {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kFtm = {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
constexpr EFI_GUID kSio = {0x560BF58A, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x29, 0x80, 0xA2, 0x61, 0xE0, 0x31}};
constexpr EFI_GUID kPassword = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr EFI_GUID kBufferTable = {0x92D21A15, 0x75E9, 0x4B32, {0xB2, 0x93, 0x00, 0xB6, 0xA2, 0x85, 0xE2, 0xFD}};
constexpr EFI_GUID kNetwork = {0xD1405D16, 0x7AFC, 0x4695, {0xBB, 0x12, 0x41, 0x45, 0x9D, 0x36, 0x95, 0xA2}};
constexpr EFI_GUID kLegacyOrder = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr EFI_GUID kGroupMap = {0xF2AF59E7, 0x86C4, 0x4F6E, {0x8F, 0xBF, 0x4D, 0x9A, 0xE6, 0xCB, 0x7F, 0xCF}};
constexpr EFI_GUID kDeviceList = {0x5FC52485, 0x15DD, 0x434A, {0x8C, 0x89, 0xC2, 0x65, 0x8A, 0x41, 0xDE, 0xC1}};
constexpr EFI_GUID kLastBootFailed = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
constexpr EFI_GUID kAssigned = {0xECC7CD10, 0xA59D, 0x4812, {0x9A, 0x57, 0x6E, 0x36, 0x49, 0x85, 0x7F, 0xD3}};
constexpr uint32_t kNvBsRt = 7;


struct Answer {
  uint32_t status = 0xFFFFFFFF;
  uint32_t count = 0;
  uint8_t length = 0;
  Bytes bytes;  // the whole buffer after the SMI
  std::u16string Text(size_t at, size_t bytes_long) const {
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes_long; i += 2) out += static_cast<char16_t>(bytes[at + i] | (bytes[at + i + 1] << 8));
    return out;
  }
  uint32_t Word(size_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

// One start of the board's firmware: the variable service, the setup name
// table and BootConfigService on the SMM core, with the caller's tools.
class Rig {
 public:
  explicit Rig(const sim::BoardOptions& options) : board(options) {}
  // Loads the three modules; the first failing load's status.
  EFI_STATUS Start() {
    for (const char* module : {"Brevane", "SetupNameTable", "BootConfigService"}) {
      const EFI_STATUS status = board.smm().LoadModule(module);
      if (status != EFI_SUCCESS) return status;
    }
    void* interface = nullptr;
    const EFI_GUID guid = SMM_VARIABLE_PROTOCOL_GUID;
    const EFI_STATUS status = board.smm().SmmProtocols().Locate(&guid, nullptr, &interface);
    if (status != EFI_SUCCESS) return status;
    variables = static_cast<SMM_VARIABLE_PROTOCOL*>(interface);
    method.Refresh();
    rama = method.Address();
    return rama != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  EFI_STATUS Set(const char16_t* name, const EFI_GUID& guid, const Bytes& data, uint32_t attributes = kNvBsRt) {
    return variables->SetVariable(name, &guid, attributes, data.size(), const_cast<uint8_t*>(data.data()));
  }
  Bytes Get(const char16_t* name, const EFI_GUID& guid) {
    uint8_t data[2048];
    UINTN size = sizeof data;
    if (variables->GetVariable(name, &guid, nullptr, &size, data) != EFI_SUCCESS) return {};
    return Bytes(data, data + size);
  }

  // A request as an ACPI method sends it: the 256 bytes, then SMI 0xDA.
  Answer Send(uint32_t command, uint16_t parameter, const Bytes& input = {}, size_t input_at = 18) {
    Bytes request(256, 0);
    std::memcpy(request.data(), &command, 4);
    std::memcpy(request.data() + 16, &parameter, 2);
    std::memcpy(request.data() + 128, "\xEE\xEE\xEE\xEE", 4);
    std::copy(input.begin(), input.end(), request.begin() + input_at);
    Answer answer;
    answer.bytes = method.Call(request);
    answer.status = answer.Word(128);
    answer.count = answer.Word(4);
    answer.length = answer.bytes[132];
    return answer;
  }

  static Bytes Ucs2(const std::string& text) {
    Bytes out;
    for (char c : text) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    return out;
  }
  // Name requests: Parameter = the name's byte length, the name at 18.
  Answer SendNamed(uint32_t command, const std::string& name, const Bytes& value = {}) {
    Bytes input = Ucs2(name);
    const size_t value_at = (18 + input.size() + 3) / 4 * 4;
    input.resize(value_at - 18 + value.size(), 0);
    std::copy(value.begin(), value.end(), input.begin() + (value_at - 18));
    return Send(command, static_cast<uint16_t>(name.size() * 2), input);
  }

  // Every variable the service enumerates, by name and GUID.
  std::map<std::pair<std::u16string, std::string>, Bytes> All() {
    std::map<std::pair<std::u16string, std::string>, Bytes> out;
    char16_t name[512] = {0};
    EFI_GUID guid{};
    for (;;) {
      UINTN size = sizeof name;
      if (variables->GetNextVariableName(&size, name, &guid) != EFI_SUCCESS) break;
      out[{name, std::string(reinterpret_cast<const char*>(&guid), sizeof guid)}] = Get(name, guid);
    }
    return out;
  }

  sim::Board board;
  sim::acpi::RamaMethod method{board.machine(), board.acpi().dsdt};
  SMM_VARIABLE_PROTOCOL* variables = nullptr;
  uint64_t rama = 0;
};

class BootConfig : public ::testing::Test, public Rig {
 protected:
  // A board without the variables its firmware creates at boot: each test
  // sets up what it needs.
  static sim::BoardOptions Bare() {
    sim::BoardOptions options;
    options.platform_variables = false;
    return options;
  }
  BootConfig() : BootConfig(Bare()) {}
  explicit BootConfig(const sim::BoardOptions& options) : Rig(options) {}
  void SetUp() override { ASSERT_EQ(Start(), EFI_SUCCESS); }
};

// The default board, as its firmware leaves it at boot.
class DefaultBoard : public BootConfig {
 protected:
  DefaultBoard() : BootConfig(sim::BoardOptions{}) {}
};

// A flash file of the default board after its first start (the variable
// store has formatted its area and taken the board's defaults).
class FlashFile {
 public:
  FlashFile() : path_(std::filesystem::path(::testing::TempDir()) / ("bootcfg-" + std::to_string(::getpid()) + ".flash")) {
    std::filesystem::remove(path_);
    Rig first(Options());
    EXPECT_EQ(first.Start(), EFI_SUCCESS);
  }
  ~FlashFile() { std::filesystem::remove(path_); }
  sim::BoardOptions Options() const {
    sim::BoardOptions options;
    options.flash_file = path_.string();
    return options;
  }
  Bytes Save() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Restore(const Bytes& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace boot_config_test
