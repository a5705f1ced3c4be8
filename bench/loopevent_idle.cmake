if(NOT ZV_FUZZ)
  add_executable(bench_loopevent_idle ${CMAKE_CURRENT_LIST_DIR}/loopevent_idle.cpp)
  target_compile_definitions(bench_loopevent_idle PRIVATE ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
