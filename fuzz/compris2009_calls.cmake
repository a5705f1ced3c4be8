zv_add_fuzzer(fuzz_compris2009_calls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compris2009_calls.cpp LIBS zv_compris2009)
