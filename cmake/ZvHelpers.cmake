# Shared build helpers for every part of the suite.

# zv_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s] [NO_MAIN | NAMESPACE])
# One GoogleTest executable registered with CTest, its tests discovered one by one.
# NAMESPACE: its main runs the tests in a private namespace (tests/support/nsmain.h),
# for tests that use the suite's fixed ports and paths.
function(zv_add_test name)
  if(NOT ZV_TESTS OR ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "NO_MAIN;NAMESPACE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NAMESPACE)
    target_link_libraries(${name} PRIVATE zv_nsmain ${T_LIBS})
  elseif(T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE
    ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# zv_add_fuzzer(NAME SOURCE file.cpp LIBS lib1 ...)
# A libFuzzer target; built only in the clang fuzz build (ZV_FUZZ=ON).
function(zv_add_fuzzer name)
  if(NOT ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZERS ${name})
endfunction()

# zv_add_program(NAME SOURCES ... LIBS ...): one deliverable, installed to bin/.
function(zv_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  if(ZV_FUZZ)
    return()
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
