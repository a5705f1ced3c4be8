zv_add_fuzzer(fuzz_udpbridge_regno SOURCES ${CMAKE_CURRENT_LIST_DIR}/udpbridge_regno.cpp LIBS zv_udpfilter zv_runtime)
