# GoogleTest is built from Debian's source package so that the 32-bit build
# gets a 32-bit copy of it.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# board_test(name SOURCES ... LIBS ...): one gtest executable registered with CTest.
function(board_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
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
