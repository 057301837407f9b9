// SEG32_CALLBACK: the update library's progress records, kept in call order
// and handed to the observer a test or boardsim installed.
#include "os/include/Vekio.h"
#include "sim/vekio/VekioState.h"

extern "C" BOARD_EXPORT BOOL WINAPI SEG32_CALLBACK(ULONG_PTR context, ProgressRecord record) {
  auto& state = sim::vekio::detail::Get();
  const sim::vekio::ProgressReport report{static_cast<uint64_t>(context), record.DataBuffer, record.Offset,
                                          record.Count,  record.Checksum, record.Command};
  state.progress.push_back(report);
  if (state.progress_observer) state.progress_observer(report);
  return 1;
}
