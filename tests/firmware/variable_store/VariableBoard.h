// Brevane started through its entry point on the simulated SMM core, beside
// the boot-time variable driver stand-in; reached through its communication
// buffer (SmmCore::Communicate) and the SMM protocols it installs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/machine/Machine.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/smm/SmmCore.h"

namespace var_test {

using Bytes = std::vector<uint8_t>;

inline const EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline const EFI_GUID kVendor = {0x12345678, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
inline const EFI_GUID kMailbox = VARIABLE_MAILBOX_GUID;
inline const EFI_GUID kDefaults = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};

Bytes Text(const std::string& S);
uint64_t Read64(const Bytes& B, size_t At);
void Put64(Bytes& B, size_t At, uint64_t V);

// Places the communication header and Request at Address on Machine and sends it
// through Core (see VariableBoard::Comm).
Bytes Communicate(sim::Machine& Machine, sim::smm::SmmCore& Core, const Bytes& Request, uint64_t Address,
                  size_t MessageLength = SIZE_MAX, EFI_STATUS* Status = nullptr);

struct VariableBoard {
  explicit VariableBoard(const sim::smm::SmmCoreConfig& Config = {}, const sim::oem::BootVariableDriverOptions& Boot = {});
  ~VariableBoard();

  EFI_STATUS Start();

  // --- Communication buffer --------------------------------------------------------------
  static constexpr uint64_t kCommBuffer = 0x0D400000;
  // Places the communication header and Request at Address and sends it with
  // MessageLength (default: the request's length; a longer one pads the buffer with
  // zeros). Returns the message part of the buffer as the handler left it; Status
  // gets what the communication path answered.
  Bytes Comm(const Bytes& Request, uint64_t Address = kCommBuffer, size_t MessageLength = SIZE_MAX,
             EFI_STATUS* Status = nullptr);
  static Bytes VariableRequest(uint64_t Command, const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                               const Bytes& Data);
  static Bytes NameRequest(uint64_t Command, const std::u16string& Name, const EFI_GUID& Guid, size_t NameSize = 0);
  EFI_STATUS CommSet(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data);
  EFI_STATUS CommGet(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data, uint32_t* Attributes = nullptr,
                     size_t Capacity = 4096);
  EFI_STATUS CommCommand(uint64_t Command);

  // --- SMM protocol -------------------------------------------------------------------------
  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes, const Bytes& Data);
  EFI_STATUS Get(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data = nullptr, uint32_t* Attributes = nullptr);
  // Every variable by GetNextVariableName through the protocol.
  std::vector<std::pair<std::u16string, EFI_GUID>> Names();
  void SignalReadyToLock();

  sim::Machine machine;
  std::unique_ptr<sim::smm::SmmCore> core;
  std::unique_ptr<sim::oem::BootVariableDriver> boot;
  SMM_VARIABLE_PROTOCOL* smm = nullptr;
  SMM_VARIABLE_PROTOCOL* mailbox = nullptr;
  STORE_UPDATE_PROTOCOL* update = nullptr;
};

}  // namespace var_test
