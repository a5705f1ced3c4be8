zv_add_fuzzer(fuzz_cfg_dict SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cfg_dict.cpp LIBS zv_runtime)
