# The plug-in image. Linux builds: libcorvane32.so, loaded by sim/norvex and
# resolving VEKIO, kernel32 and Register against libsim_board.so. mingw:
# CORVANE32.dll for i686, importing NORVEX.dll, VEKIO.dll and KERNEL32.dll
# only. Neither links a language runtime: memory routines and the 64-bit
# division helpers come from core/CompilerRuntime.cpp.
set(CORVANE32_IMAGE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/core/PluginEntry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/CompilerRuntime.cpp
  $<TARGET_OBJECTS:corvane32_core>
  $<TARGET_OBJECTS:corvane32_platform>
  $<TARGET_OBJECTS:corvane32_items>)
# The byte loops of the compiler runtime must not be turned back into calls
# of themselves.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/core/CompilerRuntime.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-builtin;$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>")

if(BOARD_FLAVOR STREQUAL "mingw")
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    return()  # CORVANE32 is a 32-bit plug-in only
  endif()
  set(corvane32_imports ${BOARD_IMPORT_DIR}/libNORVEX.a ${BOARD_IMPORT_DIR}/libVEKIO.a)
  add_library(corvane32 SHARED ${CORVANE32_IMAGE_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/CORVANE32.def)
  add_dependencies(corvane32 norvex_import_lib vekio_import_lib)
  set_target_properties(corvane32 PROPERTIES OUTPUT_NAME CORVANE32 PREFIX "" SUFFIX ".dll")
  target_include_directories(corvane32 PRIVATE ${PROJECT_SOURCE_DIR})
  board_freestanding(corvane32)
  target_link_options(corvane32 PRIVATE -nostdlib -nodefaultlibs -Wl,--entry,_DllMain@12
                      -Wl,--disable-auto-import)
  target_link_libraries(corvane32 PRIVATE ${corvane32_imports} kernel32)
  # No default C runtime or Windows libraries beyond the ones named above.
  set_property(TARGET corvane32 PROPERTY LINKER_LANGUAGE CXX)
  set(CMAKE_CXX_STANDARD_LIBRARIES "")
  return()
endif()

add_library(corvane32 MODULE ${CORVANE32_IMAGE_SOURCES})
target_include_directories(corvane32 PRIVATE ${PROJECT_SOURCE_DIR})
board_freestanding(corvane32)
target_link_libraries(corvane32 PRIVATE sim_board)
# Every import must resolve against libsim_board.so; nothing of the C or C++
# runtime may be needed. A sanitizer build instruments the image, whose
# checks then call into the sanitizer runtime of the host program.
if(NOT BOARD_SANITIZE AND NOT BOARD_FUZZ)
  target_link_options(corvane32 PRIVATE -nostdlib -Wl,--no-undefined -Wl,--as-needed)
endif()
add_dependencies(board_images corvane32)
