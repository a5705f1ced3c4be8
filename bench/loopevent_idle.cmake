if(NOT ZV_FUZZ)
  add_executable(bench_loopevent_idle ${CMAKE_CURRENT_LIST_DIR}/loopevent_idle.cpp)
  target_link_libraries(bench_loopevent_idle PRIVATE zv_testsupport)
endif()
