zv_add_fuzzer(fuzz_partc_tables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/partc_tables.cpp LIBS zv_partc)
