zv_add_fuzzer(fuzz_zvclient_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zvclient_frames.cpp LIBS zv_runtime)
