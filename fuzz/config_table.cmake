zv_add_fuzzer(fuzz_config_table SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_table.cpp LIBS zv_xlt)
