zv_add_fuzzer(fuzz_loopdump SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopdump.cpp LIBS zv_loophist zv_loops)
