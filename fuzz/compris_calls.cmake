zv_add_fuzzer(fuzz_compris_calls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compris_calls.cpp LIBS zv_compris)
