zv_add_fuzzer(fuzz_binpacket SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/binpacket.cpp LIBS zv_binpacket)
