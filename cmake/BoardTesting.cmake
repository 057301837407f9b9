# GoogleTest is built from Debian's source package so that the 32-bit build
# gets a 32-bit copy of it.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# board_test(name SOURCES ... LIBS ...): one gtest executable registered with CTest.
# In the 32-bit build the OS side's tests (tests/plugin, tests/update) run a
# second time, whole, with the board served to them (BOARD_SERVE_SELF=1: every
# VEKIO and kernel32 call through the served protocol, sim/serve/SelfServe.h),
# once with shared memory and once with copies.
function(board_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(BOARD_FLAVOR STREQUAL "linux32" AND here MATCHES "^(plugin|update)(/|$)")
    add_test(NAME ${name}.served COMMAND env BOARD_SERVE_SELF=1 $<TARGET_FILE:${name}>)
    add_test(NAME ${name}.served_copy COMMAND env BOARD_SERVE_SELF=1 BOARD_SERVER_COPY=1 $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.served ${name}.served_copy PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Published test vectors (NIST CAVP, Wycheproof, X.509, PKCS#7) live in the
# shared folder beside the repository.
get_filename_component(_board_testdata "${PROJECT_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
set(BOARD_TESTDATA_DIR "${_board_testdata}" CACHE PATH "External test vectors (NIST CAVP, Wycheproof, X.509, PKCS#7)")
if(NOT EXISTS "${BOARD_TESTDATA_DIR}/wycheproof")
  # A warning only: boardsim builds without them; the vector tests do not.
  message(WARNING "The published test vectors are expected in ${BOARD_TESTDATA_DIR} "
                  "(the shared folder beside the repository); set BOARD_TESTDATA_DIR to their place.")
endif()
