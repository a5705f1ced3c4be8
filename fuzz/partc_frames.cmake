zv_add_fuzzer(fuzz_partc_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/partc_frames.cpp LIBS zv_partc)
