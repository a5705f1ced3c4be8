if(NOT ZV_FUZZ)
  add_executable(bench_xlator_update ${CMAKE_CURRENT_SOURCE_DIR}/xlator_update.cpp)
  target_link_libraries(bench_xlator_update PRIVATE zv_xlator)
endif()
