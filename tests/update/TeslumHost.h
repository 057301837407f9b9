// The host program's side of the update library: loads the library image
// afresh (so each test starts from the compiled-in state), resolves every
// export by name and calls it as a host update program does.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "os/include/Vekio.h"

namespace teslum_test {

// The dlopen handle lives as long as the object, and every wrapper looks its export up by name
// when called, so no pointer is cached. dlopen counts references: two hosts alive at once on the
// same path share one image and its data, so a test that needs the compiled-in state must let the
// earlier host be destroyed first.
class TeslumHost {
 public:
  TeslumHost() {
    // RTLD_NOW binds the library's undefined functions here, so a missing one makes the
    // constructor throw instead of breaking a later call.
    image_ = dlopen(BOARD_TESLUM_PATH, RTLD_NOW | RTLD_LOCAL);
    if (image_ == nullptr) throw std::runtime_error(dlerror());
  }
  ~TeslumHost() { dlclose(image_); }
  // A copy would close the same handle a second time.
  TeslumHost(const TeslumHost&) = delete;
  TeslumHost& operator=(const TeslumHost&) = delete;

  void* Symbol(const char* name) const { return dlsym(image_, name); }
  template <typename T>
  T& Data(const char* name) const {
    void* at = Symbol(name);
    if (at == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return *static_cast<T*>(at);
  }
  std::string Text(const char* name) const { return static_cast<const char*>(Symbol(name)); }

  // A reference into the loaded image, so a test can write the library's own variable;
  // block_count() returns a copy.
  uint32_t& caller_id() const { return Data<uint32_t>("VEKEX_caller_id"); }
  uint32_t block_count() const { return Data<uint32_t>("VEKEX_block_count"); }
  std::string message() const { return Text("VEKEX_message"); }

  uint32_t SwVersion() const { return Fn<DWORD (*)()>("VEKEX_check_bios_sw_version")(); }
  uint32_t GetImage(uint8_t* buffer, uint32_t* length) const {
    return Fn<DWORD (*)(BYTE*, DWORD*)>("VEKEX_get_bios_image")(buffer, length);
  }
  uint32_t Check(uint8_t* image, uintptr_t context, uint32_t flags) const {
    return Fn<DWORD (*)(BYTE*, ULONG_PTR, DWORD)>("VEKEX_check_bios_image")(image, context, flags);
  }
  uint32_t Update(uint8_t* image, uintptr_t context, uint32_t flags) const {
    return Fn<DWORD (*)(BYTE*, ULONG_PTR, DWORD)>("VEKEX_update_bios_firmware")(image, context, flags);
  }
  uint32_t PreCheck(int32_t check, uint32_t* result) const {
    return Fn<DWORD (*)(int32_t, DWORD*)>("VEKEX_platform_specific_update_pre_check")(check, result);
  }

 private:
  // F has to match the export's real signature, since the cast from dlsym's untyped pointer checks
  // nothing.
  template <typename F>
  F Fn(const char* name) const {
    void* at = Symbol(name);
    if (at == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(at);
  }
  void* image_ = nullptr;
};

}  // namespace teslum_test
