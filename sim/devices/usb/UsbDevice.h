// One USB device as the host controllers see it: a speed, an address and
// endpoints reached by tokens (SETUP, IN, OUT). The default control pipe
// (endpoint 0) runs the setup/data/status stages here; a device model
// answers requests in ControlRequest and serves its other endpoints in
// EndpointIn/EndpointOut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::usb {

enum class Speed : uint8_t { kFull = 0, kLow = 1, kHigh = 2, kSuper = 3 };
enum class Handshake : uint8_t { kAck, kNak, kStall, kTimeout };

struct SetupPacket {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bool DeviceToHost() const { return (request_type & 0x80) != 0; }
};

const char* SpeedName(Speed speed);

class UsbDevice {
 public:
  explicit UsbDevice(Speed speed) : speed_(speed) {}
  virtual ~UsbDevice() = default;

  Speed speed() const { return speed_; }
  uint8_t address() const { return address_; }
  uint8_t configuration() const { return configuration_; }
  virtual std::string Describe() const = 0;

  // Token interface (endpoint number without the direction bit).
  Handshake Setup(const uint8_t packet[8]);
  Handshake In(uint8_t endpoint, size_t max_length, std::vector<uint8_t>& data);
  Handshake Out(uint8_t endpoint, const uint8_t* data, size_t length);
  // Port reset: back to the default state (address 0, not configured).
  void BusReset();

  // What tests see: every setup packet the device received.
  const std::vector<SetupPacket>& Setups() const { return setups_; }

 protected:
  // A request of the control pipe: fill reply (device-to-host) or use data
  // (host-to-device). False stalls the request. The default answers the
  // standard requests from the descriptors below.
  virtual bool ControlRequest(const SetupPacket& setup, const std::vector<uint8_t>& data,
                              std::vector<uint8_t>& reply);
  virtual std::vector<uint8_t> DeviceDescriptor() const = 0;
  virtual std::vector<uint8_t> ConfigurationDescriptor() const = 0;
  virtual std::vector<uint8_t> StringDescriptor(uint8_t index) const;
  virtual Handshake EndpointIn(uint8_t, size_t, std::vector<uint8_t>&) { return Handshake::kStall; }
  virtual Handshake EndpointOut(uint8_t, const uint8_t*, size_t) { return Handshake::kStall; }
  virtual void OnConfigured(uint8_t) {}

 private:
  enum class Stage : uint8_t { kIdle, kDataIn, kDataOut, kStatusIn, kStatusOut, kStalled };
  Speed speed_;
  uint8_t address_ = 0;
  uint8_t pending_address_ = 0;
  bool address_pending_ = false;
  uint8_t configuration_ = 0;
  Stage stage_ = Stage::kIdle;
  SetupPacket setup_;
  std::vector<uint8_t> reply_, out_data_;
  size_t reply_at_ = 0;
  std::vector<SetupPacket> setups_;
};

}  // namespace sim::usb
