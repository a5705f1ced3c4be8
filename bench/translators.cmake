if(NOT ZV_FUZZ)
  # The burst plays the system test's order table (tests/system/pos_orders*).
  add_executable(bench_translators ${CMAKE_CURRENT_LIST_DIR}/translators.cpp ${CMAKE_CURRENT_LIST_DIR}/ordercount.cpp
    ${CMAKE_SOURCE_DIR}/tests/system/pos_orders.cpp ${CMAKE_SOURCE_DIR}/tests/system/pos_orders_table.cpp)
  target_link_libraries(bench_translators PRIVATE zv_testsupport zv_db zv_runtime)
  target_include_directories(bench_translators PRIVATE ${CMAKE_SOURCE_DIR}/tests/system)
  set_target_properties(bench_translators PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  foreach(dep zvserver zvdata)
    if(TARGET ${dep})
      add_dependencies(bench_translators ${dep})
    endif()
  endforeach()
endif()
