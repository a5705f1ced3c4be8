zv_add_fuzzer(fuzz_newposev_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/newposev_records.cpp LIBS zv_newposev)
