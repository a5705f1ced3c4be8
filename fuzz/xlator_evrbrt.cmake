zv_add_fuzzer(fuzz_xlator_evrbrt SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_evrbrt.cpp LIBS zv_xlator)
