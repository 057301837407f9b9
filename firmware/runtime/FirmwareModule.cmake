# firmware_module(<Name> SOURCES <files...> [LIBS <targets...>])
#
# Builds one firmware module as ${PROJECT_BINARY_DIR}/modules/<Name>.so, the
# place sim::smm::SmmCore::LoadModule("<Name>") looks. The image:
#   - links its own copy of firmware_runtime and firmware_base (and LIBS),
#   - is freestanding: no exceptions, no RTTI, no C or C++ library
#     (-nostdlib; memcpy/memset and friends come from the runtime), and
#     every symbol must resolve at link time (--no-undefined; not in a
#     BOARD_SANITIZE build),
#   - exports exactly one symbol, ModuleEntry (EFI_IMAGE_ENTRY_POINT),
#   - imports the board primitives (SimFw*) from libsim_board.so,
#   - is part of the board_images target.
# The module's sources define ModuleMain() and gModuleProfile
# (firmware/runtime/ModuleProfile.h).
set(FIRMWARE_MODULE_DIR ${PROJECT_BINARY_DIR}/modules CACHE INTERNAL "Where firmware module images are built")
set(FIRMWARE_MODULE_EXPORTS ${PROJECT_BINARY_DIR}/firmware_module_exports.map CACHE INTERNAL "Export list of a firmware module")
file(WRITE ${FIRMWARE_MODULE_EXPORTS} "{\n  global: ModuleEntry;\n  local: *;\n};\n")

function(firmware_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${FIRMWARE_MODULE_DIR}
    POSITION_INDEPENDENT_CODE ON)
  board_freestanding(${name})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-builtin>)
  # The runtime and base refer to each other (memcpy, CopyMem): list both twice.
  target_link_libraries(${name} PRIVATE ${M_LIBS} firmware_runtime firmware_base firmware_runtime firmware_base sim_board gcc)
  # In a sanitizer build the instrumentation's calls resolve against the
  # runtime of the test executable that loads the module.
  set(strict_link -Wl,--no-undefined)
  if(BOARD_SANITIZE)
    set(strict_link "")
  endif()
  target_link_options(${name} PRIVATE
    -nostdlib
    ${strict_link}
    -Wl,--undefined=ModuleEntry
    -Wl,--version-script=${FIRMWARE_MODULE_EXPORTS})
  add_dependencies(board_images ${name})
endfunction()
