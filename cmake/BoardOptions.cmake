# Compiler settings shared by every target of the tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()
if(BOARD_FLAVOR STREQUAL "linux32")
  add_compile_options(-m32)
  add_link_options(-m32)
endif()
# Shared objects that are loaded and unloaded per test (the plug-in, firmware
# modules) must really unload so that their globals start fresh.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# Firmware and plug-in code: no exceptions, no RTTI.
function(board_freestanding target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    -fno-stack-protector -fvisibility=hidden)
endfunction()

# Sanitizers for a developer build: -DBOARD_SANITIZE=ON
option(BOARD_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
if(BOARD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
