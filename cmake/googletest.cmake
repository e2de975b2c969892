# GoogleTest built for the target from Debian's source package.
set(GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SRC}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
# Third-party code is built without our warning flags.
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -w)
endforeach()
include(GoogleTest)

# Test sources are most of the build's compile time, and most of theirs goes
# on GoogleTest's and the standard library's headers and on optimising the
# assertions' expansions. They are compiled at -O1 in the default build type
# (the libraries they test keep -O2), and with those headers precompiled
# once for every test binary.
set(CORVAN_TEST_OPT $<$<CONFIG:RelWithDebInfo>:-O1>)
add_executable(corvan_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(corvan_test_pch PRIVATE gtest)
target_compile_options(corvan_test_pch PRIVATE ${CORVAN_TEST_OPT})
target_precompile_headers(corvan_test_pch PRIVATE <gtest/gtest.h> <algorithm> <cmath> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <string> <vector>)

# corvan_test(NAME SOURCES... LIBS ... [TIMEOUT SECONDS] [FIXTURES NAMES...]):
# one GoogleTest binary run under qemu by ctest; each of its tests may take
# TIMEOUT seconds (120 unless given), six times as long in the sanitizer
# build: its camera roads run six to nine times slower than the plain
# build's on a loaded machine (a plain road of 1000 s takes about 8500 s
# there). The timeout is also the test's cost, by which a tree that has no
# timings of its own yet (a new checkout) starts the longest tests first
# instead of last. Every test of the binary needs the ctest fixtures named
# (the test data its set-up tests make).
function(corvan_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;TOGETHER" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(CORVAN_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 6")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${CORVAN_TEST_OPT})
  target_precompile_headers(${name} REUSE_FROM corvan_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  set(fixtures)
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  # TOGETHER "LABEL=Suite.TestA:Suite.TestB" ...: tests that judge the same
  # board run, which the binary makes once and keeps, run in one process
  # as one ctest entry named LABEL (else each process would make the run
  # again). The entry passes when GoogleTest reports every one of them
  # passed.
  set(grouped)
  foreach(group ${T_TOGETHER})
    string(FIND "${group}" "=" eq)
    string(SUBSTRING "${group}" 0 ${eq} label)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${group}" ${from} -1 filter)
    string(REPLACE ":" ";" members "${filter}")
    list(LENGTH members n)
    add_test(NAME ${label} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${label} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT ${T_TIMEOUT}
      COST ${T_TIMEOUT} PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] ${n} tests?\\." ${fixtures})
    list(APPEND grouped ${members})
  endforeach()
  set(others)
  if(grouped)
    list(JOIN grouped ":" joined)
    set(others TEST_FILTER "-${joined}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${others}
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT} ${fixtures})
endfunction()
