zv_add_fuzzer(fuzz_ncc_calls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ncc_calls.cpp LIBS zv_ncc)
