// A machine with the SMM core, and the probe modules started on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "tests/firmware/runtime/ProbeProtocol.h"

namespace probe {

struct Board {
  explicit Board(const sim::smm::SmmCoreConfig& config = {}) : machine(), core(machine, config) {}
  sim::Machine machine;
  sim::smm::SmmCore core;

  void Configure(EFI_STATUS entry_status, UINT32 sw_smi = 0, UINT32 flags = 0) {
    PROBE_CONFIG config{entry_status, sw_smi, flags};
    core.Hobs().AddGuidHob(gRuntimeProbeConfigHobGuid, &config, sizeof config);
  }

  // Starts a probe image; returns its protocol (null if it installed none).
  RUNTIME_PROBE_PROTOCOL* Start(const char* image, EFI_STATUS* status = nullptr) {
    const EFI_STATUS s = core.LoadModule(image);
    if (status) *status = s;
    const EFI_HANDLE image_handle = core.Modules().back().image;
    for (EFI_HANDLE handle : core.SmmProtocols().HandlesWith(gRuntimeProbeProtocolGuid)) {
      void* interface = nullptr;
      core.SmmProtocols().HandleProtocol(handle, &gRuntimeProbeProtocolGuid, &interface);
      auto* p = static_cast<RUNTIME_PROBE_PROTOCOL*>(interface);
      if (p && p->ImageHandle == image_handle) return p;
    }
    return nullptr;
  }

  // P-state 0 enabled at 3.6 GHz (FID 0x90, DID 8): the TSC's rate, so that
  // Stall2500ms waits 2.5 s of virtual time.
  void SetNominalPState() { machine.Processor().SetMsrAll(0xC0010064, (1ull << 63) | (8u << 8) | 0x90); }
};

// Calls probe code the way the core calls firmware: false when it halted or
// reset (the core took the processor back).
template <typename Body>
bool CallProbe(sim::smm::SmmCore& core, const void* code, Body&& body) {
  return core.CallFirmware(code, std::forward<Body>(body));
}

// Port writes of one port, in order.
inline std::vector<sim::IoEvent> Writes(const sim::Machine& machine, uint16_t port) {
  return machine.Events(sim::IoEvent::kPortOut, port);
}

}  // namespace probe
