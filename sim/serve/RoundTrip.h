// One request and its answer over a connected byte stream: the client side
// of Protocol.h's framing, shared by the Linux client (sim/vekio/Client.cpp,
// POSIX sockets) and the Windows VEKIO.dll (os/windows/vekio, Winsock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/serve/Protocol.h"

namespace sim::serve {

// Calls `part(data, size)` (bytes moved, <= 0 when the stream failed or
// ended) until all `size` bytes are moved.
template <typename Part, typename Byte>
bool MoveAll(Part part, Byte* data, size_t size) {
  while (size > 0) {
    const auto n = part(data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class CallResult {
  kOk,       // answered kOk; the data follows
  kRefused,  // answered with another status; the connection stays
  kBroken,   // the stream failed or the answer was not the request's: close it
};

// `stream` has bool SendAll(const uint8_t*, size_t) and
// bool ReceiveAll(uint8_t*, size_t). An answer of another version or op,
// shorter than its status word or longer than the longest page list is
// kBroken. *data receives the answer after its status word.
template <typename Stream>
CallResult RoundTrip(Stream& stream, uint16_t op, const Writer& request, std::vector<uint8_t>* data,
                     uint32_t* status_out = nullptr) {
  const std::vector<uint8_t> frame = Frame(op, request.bytes);
  uint8_t header[kHeaderSize];
  if (!stream.SendAll(frame.data(), frame.size()) || !stream.ReceiveAll(header, sizeof header))
    return CallResult::kBroken;
  Reader h(header, sizeof header);
  uint32_t length = 0;
  uint16_t version = 0, answer_op = 0;
  h.U32(&length);
  h.U16(&version);
  h.U16(&answer_op);
  if (version != kVersion || answer_op != (op | kAnswer) || length < 4 || length > kMaxAnswer)
    return CallResult::kBroken;
  std::vector<uint8_t> payload(length);
  if (!stream.ReceiveAll(payload.data(), length)) return CallResult::kBroken;
  uint32_t status = 0;
  std::memcpy(&status, payload.data(), 4);
  if (status_out) *status_out = status;
  if (data) data->assign(payload.begin() + 4, payload.end());
  return status == kOk ? CallResult::kOk : CallResult::kRefused;
}

}  // namespace sim::serve
