zv_add_fuzzer(fuzz_mic24_packets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mic24_packets.cpp LIBS zv_mic24)
