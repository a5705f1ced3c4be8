# zv_nsmain: the GoogleTest main that enters a private namespace first
# (main/gtest_nsmain.cpp); zv_add_test(... NAMESPACE) links it in place of
# gtest_main.
if(ZV_TESTS AND NOT ZV_FUZZ)
  add_library(zv_nsmain STATIC ${CMAKE_CURRENT_SOURCE_DIR}/main/gtest_nsmain.cpp)
  target_link_libraries(zv_nsmain PUBLIC zv_testsupport GTest::gtest)
endif()
