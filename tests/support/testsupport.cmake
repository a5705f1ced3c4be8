# zv_testsupport: C++ helpers shared by the tests (every tests/support/*.cpp
# that is not a tool's main). Tools with a main live in tests/support/tools/.
# With GoogleTest at hand, a failed test shows its children's output.
file(GLOB testsupport_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_library(zv_testsupport STATIC ${testsupport_sources})
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(zv_testsupport PUBLIC zv_runtime ZLIB::ZLIB JPEG::JPEG)
if(TARGET GTest::gtest)
  target_link_libraries(zv_testsupport PUBLIC GTest::gtest)
  target_compile_definitions(zv_testsupport PRIVATE ZV_TESTSUPPORT_GTEST)
endif()
target_include_directories(zv_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zv_testsupport PUBLIC
  ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
