/*
 * Plays the device side of USB transfers. Endpoint 0 is a state machine held in stage_: Setup
 * opens a request, In and Out move its data and close it, and a new Setup restarts it from any
 * stage. Requests that return data are answered during Setup, while those that send data to the
 * device wait for the status IN, when the data is complete. Other endpoints go to the virtual
 * handlers once a configuration is set.
 */
#include "sim/devices/usb/UsbDevice.h"

namespace sim::usb {

const char* SpeedName(Speed speed) {
  switch (speed) {
    case Speed::kLow: return "low";
    case Speed::kFull: return "full";
    case Speed::kHigh: return "high";
    case Speed::kSuper: return "super";
  }
  return "?";
}

// Also drops an address that was accepted but not yet applied. The log in setups_ is kept.
void UsbDevice::BusReset() {
  address_ = 0;
  address_pending_ = false;
  configuration_ = 0;
  stage_ = Stage::kIdle;
}

Handshake UsbDevice::Setup(const uint8_t p[8]) {
  setup_ = {p[0], p[1], static_cast<uint16_t>(p[2] | p[3] << 8), static_cast<uint16_t>(p[4] | p[5] << 8),
            static_cast<uint16_t>(p[6] | p[7] << 8)};
  setups_.push_back(setup_);
  reply_.clear();
  out_data_.clear();
  reply_at_ = 0;
  if (setup_.DeviceToHost()) {
    // A refused request shows as a stall on the next IN or OUT, not on the setup packet.
    if (!ControlRequest(setup_, out_data_, reply_)) {
      stage_ = Stage::kStalled;
    } else {
      // The host never gets more than it asked for: an 18-byte descriptor requested with length 8
      // is cut to 8.
      if (reply_.size() > setup_.length) reply_.resize(setup_.length);
      stage_ = Stage::kDataIn;
    }
  } else {
    stage_ = setup_.length > 0 ? Stage::kDataOut : Stage::kStatusIn;
  }
  return Handshake::kAck;  // a setup packet is always acknowledged
}

Handshake UsbDevice::In(uint8_t endpoint, size_t max_length, std::vector<uint8_t>& data) {
  data.clear();
  if (endpoint != 0) return configuration_ != 0 ? EndpointIn(endpoint, max_length, data) : Handshake::kStall;
  switch (stage_) {
    case Stage::kDataIn: {
      // An 18-byte reply read 8 bytes at a time leaves as 8, 8 and 2. Later reads are acknowledged
      // with no data until an OUT ends the stage.
      const size_t n = std::min(max_length, reply_.size() - reply_at_);
      data.assign(reply_.begin() + static_cast<long>(reply_at_), reply_.begin() + static_cast<long>(reply_at_ + n));
      reply_at_ += n;
      return Handshake::kAck;
    }
    case Stage::kStatusIn: {
      std::vector<uint8_t> unused;
      const bool ok = ControlRequest(setup_, out_data_, unused);
      stage_ = Stage::kIdle;
      if (!ok) return Handshake::kStall;
      // The host still sends this status packet to the old address, so the new one may apply only
      // now.
      if (address_pending_) {
        address_ = pending_address_;
        address_pending_ = false;
      }
      return Handshake::kAck;
    }
    default: return Handshake::kStall;
  }
}

Handshake UsbDevice::Out(uint8_t endpoint, const uint8_t* data, size_t length) {
  if (endpoint != 0) return configuration_ != 0 ? EndpointOut(endpoint, data, length) : Handshake::kStall;
  switch (stage_) {
    case Stage::kDataOut:
      out_data_.insert(out_data_.end(), data, data + length);
      if (out_data_.size() >= setup_.length) stage_ = Stage::kStatusIn;
      return Handshake::kAck;
    case Stage::kDataIn:  // status stage of a read
      stage_ = Stage::kIdle;
      return Handshake::kAck;
    default: return Handshake::kStall;
  }
}

std::vector<uint8_t> UsbDevice::StringDescriptor(uint8_t index) const {
  // Index 0 lists the languages, here just 0x0409, US English. The empty result for other indexes
  // makes ControlRequest fail, which stalls the request.
  if (index == 0) return {4, 3, 0x09, 0x04};
  return {};
}

bool UsbDevice::ControlRequest(const SetupPacket& s, const std::vector<uint8_t>&, std::vector<uint8_t>& reply) {
  if ((s.request_type & 0x60) != 0) return false;  // class and vendor requests: none by default
  switch (s.request) {
    case 0x00:  // GET_STATUS
      reply = {0, 0};
      return true;
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE
      return true;
    case 0x05:  // SET_ADDRESS (takes effect after the status stage)
      if (s.value > 127) return false;
      pending_address_ = static_cast<uint8_t>(s.value);
      address_pending_ = true;
      return true;
    case 0x06: {  // GET_DESCRIPTOR
      const uint8_t type = static_cast<uint8_t>(s.value >> 8), index = static_cast<uint8_t>(s.value);
      if (type == 1)
        reply = DeviceDescriptor();
      else if (type == 2 && index == 0)
        reply = ConfigurationDescriptor();
      else if (type == 3)
        reply = StringDescriptor(index);
      else
        return false;
      return !reply.empty();
    }
    case 0x08:  // GET_CONFIGURATION
      reply = {configuration_};
      return true;
    case 0x09:  // SET_CONFIGURATION
      // Configuration 1 is the only real one; 0 unconfigures the device, and its other endpoints
      // then stall.
      if (s.value > 1) return false;
      configuration_ = static_cast<uint8_t>(s.value);
      OnConfigured(configuration_);
      return true;
    case 0x0A:  // GET_INTERFACE
      reply = {0};
      return true;
    case 0x0B:  // SET_INTERFACE
      return true;
    default: return false;
  }
}

}  // namespace sim::usb
