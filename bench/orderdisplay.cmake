# Order display benchmark (needs root: it runs zvkopa_ng in a private namespace).
if(TARGET zv_orderdisplay)
  find_package(JPEG REQUIRED)
  add_executable(orderdisplay_bench ${CMAKE_CURRENT_LIST_DIR}/orderdisplay.cpp
    ${CMAKE_SOURCE_DIR}/orderdisplay/tests/kopatest.cpp)
  target_include_directories(orderdisplay_bench PRIVATE ${CMAKE_SOURCE_DIR}/orderdisplay/tests)
  target_link_libraries(orderdisplay_bench PRIVATE zv_orderdisplay zv_testsupport JPEG::JPEG)
  add_dependencies(orderdisplay_bench zvkopa_ng zvdbinit)
  set_target_properties(orderdisplay_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
