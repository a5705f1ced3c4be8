zv_add_fuzzer(fuzz_par2_tables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/par2_tables.cpp LIBS zv_par2)
