zv_add_fuzzer(fuzz_posera_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/posera_records.cpp LIBS zv_posera)
