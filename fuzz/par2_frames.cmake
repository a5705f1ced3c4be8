zv_add_fuzzer(fuzz_par2_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/par2_frames.cpp LIBS zv_par2)
