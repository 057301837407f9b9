// A minimal USB device: the standard requests, one vendor-specific
// interface with a bulk pair (0x81 IN, 0x02 OUT) that loops data back, and
// an interrupt IN endpoint (0x83) that answers with queued reports or NAK.
#pragma once

#include <deque>

#include "sim/devices/usb/UsbDevice.h"

namespace sim::usb {

class GenericDevice : public UsbDevice {
 public:
  static constexpr uint16_t kVendor = 0x1209;
  static constexpr uint16_t kProduct = 0x5107;
  explicit GenericDevice(Speed speed = Speed::kFull, uint16_t vendor = kVendor, uint16_t product = kProduct);

  std::string Describe() const override;
  // Bytes the host wrote to the bulk OUT endpoint, in order.
  const std::vector<uint8_t>& BulkReceived() const { return bulk_received_; }
  void QueueInterruptReport(std::vector<uint8_t> report) { reports_.push_back(std::move(report)); }
  size_t PendingReports() const { return reports_.size(); }
  uint16_t BulkPacketSize() const;
  std::vector<uint8_t> DeviceDescriptor() const override;

 protected:
  std::vector<uint8_t> ConfigurationDescriptor() const override;
  std::vector<uint8_t> StringDescriptor(uint8_t index) const override;
  Handshake EndpointIn(uint8_t endpoint, size_t max_length, std::vector<uint8_t>& data) override;
  Handshake EndpointOut(uint8_t endpoint, const uint8_t* data, size_t length) override;

 private:
  uint16_t vendor_, product_;
  std::deque<uint8_t> loop_;
  std::vector<uint8_t> bulk_received_;
  std::deque<std::vector<uint8_t>> reports_;
};

}  // namespace sim::usb
