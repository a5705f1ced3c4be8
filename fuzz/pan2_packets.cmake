zv_add_fuzzer(fuzz_pan2_packets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pan2_packets.cpp LIBS zv_pan2)
