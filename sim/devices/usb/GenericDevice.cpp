/*
 * Models a small USB device whose descriptors depend on its speed and whose traffic runs through
 * two queues. Bytes accepted on OUT endpoint 2 are appended to loop_ and come back in order on IN
 * endpoint 1, while queued reports leave one per transfer on IN endpoint 3. The descriptor
 * builders and the endpoint handlers must agree on endpoint numbers and string indices, since a
 * host learns both from the descriptors.
 */
#include "sim/devices/usb/GenericDevice.h"

#include <cstdio>

namespace sim::usb {

GenericDevice::GenericDevice(Speed speed, uint16_t vendor, uint16_t product)
    : UsbDevice(speed), vendor_(vendor), product_(product) {}

std::string GenericDevice::Describe() const {
  char text[80];
  std::snprintf(text, sizeof text, "generic %04x:%04x (%s speed)", vendor_, product_, SpeedName(speed()));
  return text;
}

uint16_t GenericDevice::BulkPacketSize() const {
  return speed() == Speed::kSuper ? 1024 : speed() == Speed::kHigh ? 512 : 64;
}

std::vector<uint8_t> GenericDevice::DeviceDescriptor() const {
  const uint8_t mps0 = speed() == Speed::kSuper ? 9 : speed() == Speed::kLow ? 8 : 64;  // super speed: 2^9
  const uint16_t bcd = speed() == Speed::kSuper ? 0x0300 : 0x0200;
  // Multi-byte fields go low byte first. The 1 and 2 near the end are string indices that
  // StringDescriptor must answer; the 0 after them means no serial number string.
  return {18,   1, static_cast<uint8_t>(bcd), static_cast<uint8_t>(bcd >> 8), 0, 0, 0, mps0,
          static_cast<uint8_t>(vendor_), static_cast<uint8_t>(vendor_ >> 8), static_cast<uint8_t>(product_),
          static_cast<uint8_t>(product_ >> 8), 0x00, 0x01, 1, 2, 0, 1};
}

std::vector<uint8_t> GenericDevice::ConfigurationDescriptor() const {
  const uint16_t bulk = BulkPacketSize();
  std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,        // configuration
                            9, 4, 0, 0, 3, 0xFF, 0, 0, 0,          // interface: 3 endpoints, vendor class
                            7, 5, 0x81, 2, static_cast<uint8_t>(bulk), static_cast<uint8_t>(bulk >> 8), 0,
                            7, 5, 0x02, 2, static_cast<uint8_t>(bulk), static_cast<uint8_t>(bulk >> 8), 0,
                            7, 5, 0x83, 3, 8, 0, 10};
  // The total covers the whole block, 9 + 9 + 3 * 7 = 39 bytes, so it is filled in last.
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

std::vector<uint8_t> GenericDevice::StringDescriptor(uint8_t index) const {
  const char* text = index == 1 ? "Board" : index == 2 ? "Generic test device" : nullptr;
  if (text == nullptr) return UsbDevice::StringDescriptor(index);
  std::vector<uint8_t> d = {0, 3};
  for (const char* c = text; *c; ++c) d.insert(d.end(), {static_cast<uint8_t>(*c), 0});
  // Two header bytes plus two per character: "Board" gives 2 + 10 = 12.
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

Handshake GenericDevice::EndpointIn(uint8_t endpoint, size_t max_length, std::vector<uint8_t>& data) {
  if (endpoint == 1) {
    if (loop_.empty()) return Handshake::kNak;
    // With 100 bytes looped and a limit of 64, the reads return 64 bytes, then 36, then NAK.
    const size_t n = std::min(max_length, loop_.size());
    data.assign(loop_.begin(), loop_.begin() + static_cast<long>(n));
    loop_.erase(loop_.begin(), loop_.begin() + static_cast<long>(n));
    return Handshake::kAck;
  }
  if (endpoint == 3) {
    if (reports_.empty()) return Handshake::kNak;
    data = reports_.front();
    // A report longer than the transfer is cut, and its tail is lost with the pop below.
    if (data.size() > max_length) data.resize(max_length);
    reports_.pop_front();
    return Handshake::kAck;
  }
  return Handshake::kStall;
}

Handshake GenericDevice::EndpointOut(uint8_t endpoint, const uint8_t* data, size_t length) {
  if (endpoint != 2) return Handshake::kStall;
  // Reads drain loop_, while bulk_received_ keeps the full record for BulkReceived().
  loop_.insert(loop_.end(), data, data + length);
  bulk_received_.insert(bulk_received_.end(), data, data + length);
  return Handshake::kAck;
}

}  // namespace sim::usb
