// Processor identification and SMU requests against the board's processor
// models and SMU: what the plug-in computes, and the messages, arguments and
// registers the SMU saw.
#include "plugin/platform/Smu.h"

#include <cstring>
#include <string>

#include "plugin/platform/Processor.h"
#include "sim/machine/Cpu.h"
#include "sim/win32/Win32Sim.h"
#include "tests/plugin/platform/PlatformFixture.h"

namespace {

// The options keep the model's address and not a copy, so the model has to outlive them.
sim::BoardOptions WithProcessor(const sim::ProcessorModel& model) {
  sim::BoardOptions options;
  options.processor = &model;
  return options;
}

// The match is on the whole line, "\r\n" included, among the lines recorded since the debug output
// was last cleared.
bool Traced(const std::string& line) {
  for (const std::string& call : sim::win32::DebugOutput().Calls())
    if (call == line) return true;
  return false;
}

// Copies the bit pattern without converting the number: 1.0f becomes 0x3F800000, not 1.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// One processor model and the four values the identification functions must report for it.
struct ModelCase {
  const sim::ProcessorModel* model;
  WORD cpu_type;
  DWORD logical;
  DWORD threads;
  WORD pstate_ratio;
};

// The last row is a model whose type is kCpuTypeNone, yet its processor count, threads per core
// and ratio are still reported. Those three answers do not depend on the type being known.
TEST(ProcessorIdentification, EachModelGivesItsTypeTopologyAndRatio) {
  const ModelCase cases[] = {
      {&sim::kModel19h44, kCpuType19h4x, 16, 2, 3300}, {&sim::kModel19h61, kCpuType19h6x, 16, 2, 3600},
      {&sim::kModel19h78, kCpuType19h78, 12, 2, 3300}, {&sim::kModel19h74, kCpuType19h7x, 16, 2, 4000},
      {&sim::kModel19h21, kCpuTypeNone, 12, 2, 3600},
  };
  for (const ModelCase& c : cases) {
    // Each row needs its own processor, so the board is built and destroyed inside the loop and
    // the test does without the shared fixture.
    sim::Board board(WithProcessor(*c.model));
    EXPECT_EQ(GetCpuType(), c.cpu_type) << c.model->name;
    EXPECT_EQ(LogicalProcessorCount(), c.logical) << c.model->name;
    EXPECT_EQ(ThreadsPerCore(), c.threads) << c.model->name;
    EXPECT_EQ(PStateRatio(kMsrPState0), c.pstate_ratio) << c.model->name;
  }
}

// 0x00A70F8F and 0x00A70F80 give the same type, so the low four bits do not count, while
// 0x00A70F70 falls to the broader 7x type. 0x00A60E12 differs from a known signature only in bit 8
// and must stay unknown.
TEST(ProcessorIdentification, SignatureTableOrderAndMasks) {
  const struct {
    uint32_t signature;
    WORD type;
  } cases[] = {
      {0x00A70F80, kCpuType19h78}, {0x00A70F8F, kCpuType19h78}, {0x00A70F70, kCpuType19h7x},
      {0x00A70F00, kCpuType19h7x}, {0x00A60F12, kCpuType19h6x}, {0x00A40F41, kCpuType19h4x},
      {0xF0A60F12, kCpuType19h6x},  // bits outside the mask are ignored
      {0x00A50F00, kCpuTypeNone},  {0x00B40F40, kCpuTypeNone},  {0x00A60E12, kCpuTypeNone},
  };
  sim::Board board;
  for (const auto& c : cases) {
    // The signature is what CPUID leaf 0x80000001 returns in EAX, the first of the four values.
    board.machine().Processor().SetCpuid(0x80000001, 0, {c.signature, 0, 0, 0});
    EXPECT_EQ(GetCpuType(), c.type) << std::hex << c.signature;
  }
}

// The ratio is fid * 200 / did, rounded down: 0xFF with 10 gives 255 * 200 / 10 = 5100, and 0x90
// with 0x3F gives 28800 / 63 = 457. A did of 0 gives the same result as 8, which also avoids a
// division by zero.
TEST(ProcessorIdentification, RatiosFromPStateAndCmos) {
  sim::Board board;
  const struct {
    uint8_t fid, did;
    WORD ratio;
  } cases[] = {{0x90, 8, 3600}, {0x90, 0, 3600}, {0xA0, 8, 4000}, {0x20, 8, 800}, {0xFF, 10, 5100}, {0x90, 0x3F, 457}};
  for (const auto& c : cases) {
    // The fid sits in bits 0-7 and the did from bit 8 up. The value is set on all processors, so
    // the result does not depend on where the test thread runs.
    board.machine().Processor().SetMsrAll(kMsrPState0, (1ull << 63) | (uint64_t{c.did} << 8) | c.fid);
    EXPECT_EQ(PStateRatio(kMsrPState0), c.ratio) << int(c.fid) << "/" << int(c.did);
    // CMOS holds the same pair in two cells, fid in 0x66 and did in 0x65, and must lead to the
    // same ratio as the MSR.
    board.chipset().cmos[0x66] = c.fid;
    board.chipset().cmos[0x65] = c.did;
    EXPECT_EQ(CmosRatio(), c.ratio);
  }
  EXPECT_EQ(MinimumRatio(), 800u);
}

TEST(ProcessorIdentification, MsrsFollowTheProcessorTheThreadRunsOn) {
  sim::Board board;
  // Only processor 5 gets this value, so reading it back proves which processor was asked.
  board.machine().Processor().WriteMsrOn(5, kMsrHwcr, 0x1234);
  // A return of 0 means the affinity was not changed. The checks below would then run on an
  // arbitrary processor, so the test stops here.
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u << 5), 0u);
  EXPECT_EQ(ReadMsr(kMsrHwcr), 0x1234u);
  WriteMsr(kMsrHwcr, 0x5678);
  EXPECT_EQ(board.machine().Processor().ReadMsrOn(5, kMsrHwcr), 0x5678u);
  EXPECT_NE(board.machine().Processor().ReadMsrOn(0, kMsrHwcr), 0x5678u);
}

// Fixture for requests to a board with a chosen processor. Derived fixtures pass another model to
// the constructor.
class SmuRequests : public PlatformTest {
 protected:
  explicit SmuRequests(const sim::ProcessorModel& model = sim::kModel19h61) : PlatformTest(WithProcessor(model)) {
    // The base class has built the board by now, so lines traced during construction cannot
    // satisfy a later Traced() check.
    sim::win32::ClearDebugOutput();
  }
  sim::smu::Smu& smu() { return board.smu(); }
};

// Follows one request from the caller's block to the SMU and back. The SMU answers in argument 0
// with the watts in the upper 16 bits, so 120 comes back as 0x00780000, while argument 5 returns
// with the value that was sent.
TEST_F(SmuRequests, ARequestFillsTheArgumentRegistersAndReadsThemBack) {
  DWORD arguments[6] = {1, 2, 3, 4, 5, 6};
  smu().tdp_watts = 120;
  ASSERT_TRUE(ZelkNbioSmuServiceRequest(kSmuServiceKey, kCpuType19h6x, 0x23, arguments, 1));
  // The request is read by index below, so a wrong count has to end the test first.
  ASSERT_EQ(smu().Requests().size(), 1u);
  const sim::smu::SmuRequest& seen = smu().Requests()[0];
  EXPECT_FALSE(seen.telemetry);
  EXPECT_EQ(seen.message, 0x23u);
  const std::array<uint32_t, 6> sent = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(seen.arguments_in, sent);
  EXPECT_EQ(arguments[0], 120u << 16);
  EXPECT_EQ(arguments[5], 6u);
  // The response was cleared before the message and the argument
  // registers (service mailbox of models 60h-6Fh) hold what came back.
  EXPECT_EQ(smu().ReadRegister(0x03B1057C), sim::smu::kResponseDone);
  EXPECT_EQ(smu().ReadRegister(0x03B109C4), 120u << 16);
  EXPECT_TRUE(Traced("ZelkNbioSmuServiceRequest Enter (2)\r\n"));
  EXPECT_TRUE(Traced("  Service Request 0x23\r\n"));
  EXPECT_TRUE(Traced("  Service Request Argument 0x1, 0x2, 0x3, 0x4, 0x5, 0x6\r\n"));
  EXPECT_TRUE(Traced("ZelkNbioSmuServiceRequestV12 Exit (1)\r\n"));
  // Every access went through the index/data pair under the global lock,
  // which is free again.
  EXPECT_FALSE(Events(sim::IoEvent::kMmioWrite, kSmuIndexRegister).empty());
  // The dword at offset 16 of the FACS is the ACPI global lock. Zero means it is neither owned nor
  // has a waiter pending.
  EXPECT_EQ(Phys32(board.acpi().facs + 16), 0u);
}

// The rows are a telemetry key with a type that has no telemetry mailbox, a service key with no
// type, and an unknown key. Each must fail before the first index write and leave the caller's
// block as it was.
TEST_F(SmuRequests, UnknownTypeOrKeyTouchesNoRegister) {
  DWORD arguments[6] = {7, 7, 7, 7, 7, 7};
  const struct {
    DWORD key;
    WORD type;
  } cases[] = {{kSmuTelemetryKey, kCpuType19h4x}, {kSmuServiceKey, kCpuTypeNone}, {5, kCpuType19h6x}};
  for (const auto& c : cases) {
    sim::win32::ClearDebugOutput();
    // Both logs are cleared in every round, so a trace line or register write from an earlier row
    // cannot decide this one.
    board.machine().ClearIoLog();
    EXPECT_FALSE(ZelkNbioSmuServiceRequest(c.key, c.type, 1, arguments, 1));
    EXPECT_TRUE(Traced("ZelkNbioSmuServiceRequest SmuCommandAddress CpuType not match!!\r\n"));
    EXPECT_TRUE(Events(sim::IoEvent::kMmioWrite, kSmuIndexRegister).empty());
  }
  EXPECT_TRUE(smu().Requests().empty());
  EXPECT_EQ(arguments[0], 7u);
}

// The same fixture on a model of the 19h4x type, whose highest accepted message is 0x68.
class SmuRequests4x : public SmuRequests {
 protected:
  SmuRequests4x() : SmuRequests(sim::kModel19h44) {}
};

// 0x69 is refused before anything is sent. 0x68 reaches the SMU, which does not know it, and the
// call still returns true: the result says that the SMU answered, not that it accepted the
// message.
TEST_F(SmuRequests4x, TheMessageLimitIsInclusive) {
  DWORD arguments[6] = {};
  EXPECT_FALSE(ZelkNbioSmuServiceRequest(kSmuServiceKey, kCpuType19h4x, 0x69, arguments, 1));
  EXPECT_TRUE(Traced("ZelkNbioSmuServiceRequest SmuMessageCount INVALID!!\r\n"));
  EXPECT_TRUE(smu().Requests().empty());
  EXPECT_TRUE(ZelkNbioSmuServiceRequest(kSmuServiceKey, kCpuType19h4x, 0x68, arguments, 1));
  ASSERT_EQ(smu().Requests().size(), 1u);
  EXPECT_EQ(smu().Requests()[0].message, 0x68u);
  EXPECT_EQ(smu().Requests()[0].response, sim::smu::kResponseUnknownMessage);
}

TEST_F(SmuRequests, AnSmuThatNeverAnswersFailsTheRequestInBoundedTime) {
  smu().SetAnswering(false);
  DWORD arguments[6] = {9, 8, 7, 6, 5, 4};
  // Time is taken from the board's simulated clock, so the limits do not depend on the speed of
  // the host.
  const uint64_t start = board.machine().Clock().Milliseconds();
  EXPECT_FALSE(ZelkNbioSmuServiceRequest(kSmuServiceKey, kCpuType19h6x, 0x2C, arguments, 1));
  const uint64_t waited = board.machine().Clock().Milliseconds() - start;
  EXPECT_GE(waited, kSmuResponseTimeoutMs);
  EXPECT_LT(waited, 2 * kSmuResponseTimeoutMs);
  const DWORD sent[6] = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(std::memcmp(arguments, sent, sizeof sent), 0);
  // The message did go out. A response of 0 marks it as unanswered, and the caller's arguments
  // must not be overwritten in that case.
  ASSERT_EQ(smu().Requests().size(), 1u);
  EXPECT_EQ(smu().Requests()[0].response, 0u);
  EXPECT_TRUE(Traced("ZelkNbioSmuServiceRequest no response to 0x2C\r\n"));
  // The wrapper then reads the block as sent: no capability.
  DWORD capability = 0xAAAA;
  ZelkGetOverclockCap(kCpuType19h6x, &capability);
  EXPECT_EQ(capability, 0u);  // the block as sent: all zero
}

TEST_F(SmuRequests, WithTheLockHeldByFirmwareNoRegisterIsReached) {
  // Bit 1 of the lock dword is the owned flag and bit 0 the pending flag, so 2 means owned with
  // nobody waiting.
  board.machine().WritePhys32(board.acpi().facs + 16, 2);  // owned
  DWORD arguments[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ZelkNbioSmuServiceRequest(kSmuServiceKey, kCpuType19h6x, 0x2C, arguments, 1));
  EXPECT_TRUE(smu().Requests().empty());
  EXPECT_TRUE(Events(sim::IoEvent::kMmioWrite, kSmuIndexRegister).empty());
  EXPECT_EQ(arguments[0], 1u);
}

// Setting a ratio takes two messages in a fixed order: 0x24 with an empty block, then 0x26 with
// the ratio in argument 0. The trace prints it in hexadecimal, 4250 being 109A.
TEST_F(SmuRequests, TargetRatioIsPreparedThenSent) {
  SetTargetRatio(kCpuType19h6x, 4250);
  ASSERT_EQ(smu().Requests().size(), 2u);
  EXPECT_EQ(smu().Requests()[0].message, 0x24u);
  EXPECT_EQ(smu().Requests()[0].arguments_in, (std::array<uint32_t, 6>{}));
  EXPECT_EQ(smu().Requests()[1].message, 0x26u);
  EXPECT_EQ(smu().Requests()[1].arguments_in[0], 4250u);
  EXPECT_EQ(smu().TargetRatio(), 4250u);
  EXPECT_TRUE(Traced("dwTargetRatio (109A)\r\n"));
  smu().ClearRequests();
  // Zero, 0xFFFFFFFF and an unknown type must each send nothing, not even the preparing message
  // 0x24.
  SetTargetRatio(kCpuType19h6x, 0);
  SetTargetRatio(kCpuType19h6x, 0xFFFFFFFF);
  SetTargetRatio(kCpuTypeNone, 4000);
  EXPECT_TRUE(smu().Requests().empty());
}

// The SMU supplies the TDP, and a table supplies the maximum and power-saving limits for it. 35 W
// has a maximum but a saving limit of 0, and 100 W is not in the table, so both of its limits are
// 0 while the TDP is still returned.
TEST_F(SmuRequests, TdpLooksUpThePowerTable) {
  const struct {
    uint32_t smu_tdp;
    DWORD max, saving;
  } cases[] = {{170, 230, 100}, {105, 142, 90}, {65, 88, 60}, {35, 42, 0}, {100, 0, 0}};
  for (const auto& c : cases) {
    smu().tdp_watts = c.smu_tdp;
    // Starting from 1 shows that a result of 0 was really written.
    DWORD tdp = 1, max = 1, saving = 1;
    ZelkGetCpuTDP(kCpuType19h6x, &tdp, &max, &saving);
    EXPECT_EQ(tdp, c.smu_tdp);
    EXPECT_EQ(max, c.max) << c.smu_tdp;
    EXPECT_EQ(saving, c.saving) << c.smu_tdp;
  }
  // These lines come from the 100 W row, as 100 is 0x64 and the call without a type has not been
  // made yet.
  EXPECT_TRUE(Traced("ZelkGetCpuTDP CpuInfrastructureGroup CpuType not match!!\r\n"));
  EXPECT_TRUE(Traced("ZelkGetCpuTDP End (64,0,0)\r\n"));
  DWORD tdp = 1, max = 1, saving = 1;
  ZelkGetCpuTDP(kCpuTypeNone, &tdp, &max, &saving);
  EXPECT_EQ(tdp + max + saving, 3u);  // untouched
}

// The limit is multiplied by 1000 after being cut to 16 bits: 0x10058 becomes 0x58, which is 88 W
// or 88000 mW.
TEST_F(SmuRequests, PptIsSentInMilliwattsAndCapabilityIsArgumentZero) {
  ZelkSetCpuPpt(kCpuType19h6x, 142);
  ZelkSetCpuPpt(kCpuType19h6x, 0x10058);  // only the low 16 bits count
  ASSERT_EQ(smu().Requests().size(), 2u);
  EXPECT_EQ(smu().Requests()[0].message, 0x3Eu);
  EXPECT_EQ(smu().Requests()[0].arguments_in[0], 142000u);
  EXPECT_EQ(smu().Requests()[1].arguments_in[0], 88000u);
  EXPECT_EQ(smu().PptMilliwatts(), 88000u);
  smu().overclock_capability = 0x4;
  DWORD capability = 0;
  ZelkGetOverclockCap(kCpuType19h6x, &capability);
  EXPECT_EQ(capability, 0x4u);
  EXPECT_EQ(smu().Requests().back().message, 0x2Cu);
  EXPECT_TRUE(Traced("ZelkGetOverclockCap End (4)\r\n"));
}

// Each reading sends three telemetry messages, 4 once and then 3 twice, before the table is read.
// With selector 1 the float at index 188 is returned in thousandths, so 47.25 becomes 47250.
TEST_F(SmuRequests, TelemetryRefreshesTheTableThenReadsIt) {
  smu().metrics[188] = 47.25f;
  smu().metrics[sim::smu::kMetricPptValue] = 61.5f;
  const DWORD table = static_cast<DWORD>(sim::smu::kMetricsTableAddress);
  EXPECT_EQ(AmdToolSmuHwMonitor(1, kCpuType19h6x, 0, table, 0, 1), 47250u);
  ASSERT_EQ(smu().Requests().size(), 3u);
  const uint32_t expected[3] = {4, 3, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(smu().Requests()[i].telemetry);
    EXPECT_EQ(smu().Requests()[i].message, expected[i]);
  }
  // With selector 0 the fifth argument names the table entry to read.
  EXPECT_EQ(AmdToolSmuHwMonitor(0, kCpuType19h6x, 0, table, sim::smu::kMetricPptValue, 1), 61500u);
  // Set skip flag (a table above 4 GiB): the requests go out, nothing is read.
  smu().ClearRequests();
  EXPECT_EQ(AmdToolSmuHwMonitor(0, kCpuType19h6x, 1, table, sim::smu::kMetricPptValue, 1), 0u);
  EXPECT_EQ(smu().Requests().size(), 3u);
  smu().ClearRequests();
  // A type without telemetry returns 0 and sends no request at all, unlike the skip flag above.
  EXPECT_EQ(AmdToolSmuHwMonitor(1, kCpuType19h4x, 0, table, 0, 1), 0u);
  EXPECT_EQ(AmdToolSmuHwMonitor(1, kCpuTypeNone, 0, table, 0, 1), 0u);
  EXPECT_TRUE(smu().Requests().empty());
}

// The same fixture on a 19h78 processor.
class SmuRequests7x : public SmuRequests {
 protected:
  SmuRequests7x() : SmuRequests(sim::kModel19h78) {}
};

// Here selectors 1 and 2 read entries 424 and 440, and each reading sends 101 once and 102 twice.
// Two readings therefore leave six requests.
TEST_F(SmuRequests7x, TelemetryOfModels7xUsesItsMessagesAndOffsets) {
  smu().metrics[424] = 1.5f;
  smu().metrics[440] = 2.0f;
  const DWORD table = static_cast<DWORD>(sim::smu::kMetricsTableAddress);
  EXPECT_EQ(AmdToolSmuHwMonitor(1, kCpuType19h78, 0, table, 0, 1), 1500u);
  EXPECT_EQ(AmdToolSmuHwMonitor(2, kCpuType19h78, 0, table, 0, 1), 2000u);
  ASSERT_EQ(smu().Requests().size(), 6u);
  EXPECT_EQ(smu().Requests()[0].message, 101u);
  EXPECT_EQ(smu().Requests()[1].message, 102u);
  EXPECT_EQ(smu().Requests()[2].message, 102u);
  // The service mailbox of this family is the one of models 40h-4Fh.
  ZelkSetCpuPpt(kCpuType19h78, 88);
  // The PPT message is 0x15 on this type, where the 19h6x type uses 0x3E for the same limit.
  EXPECT_EQ(smu().Requests().back().message, 0x15u);
  EXPECT_EQ(smu().PptMilliwatts(), 88000u);
}

// The fraction left after scaling is dropped, so 3.14159 gives 3141, and the sign is lost, so -2
// gives 2000. An input as small as 0.001 gives 0.
TEST(SmuTelemetryConversion, SinglePrecisionToThousandths) {
  const struct {
    float value;
    DWORD thousandths;
  } cases[] = {{1.0f, 1000}, {142.0f, 142000}, {61.5f, 61500}, {0.5f, 500}, {0.001f, 0},
               {-2.0f, 2000}, {3.14159f, 3141}, {65535.0f, 65535000}};
  for (const auto& c : cases) EXPECT_EQ(SingleToThousandths(FloatBits(c.value)), c.thousandths) << c.value;
}

}  // namespace
