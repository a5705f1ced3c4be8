# zv_hubpeer: the scripted hub peer (fake hub, hub client, POS feeder); see
# the comment at the top of tools/hubpeer.cpp. Built into build/bin/.
if(NOT ZV_FUZZ)
  add_executable(zv_hubpeer ${CMAKE_CURRENT_SOURCE_DIR}/tools/hubpeer.cpp)
  target_link_libraries(zv_hubpeer PRIVATE zv_testsupport zv_runtime)
  set_target_properties(zv_hubpeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  zv_add_test(support_test_hubpeer
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_hubpeer.cpp
    LIBS zv_testsupport zv_runtime)
  if(TARGET support_test_hubpeer)
    add_dependencies(support_test_hubpeer zv_hubpeer)
  endif()
endif()
