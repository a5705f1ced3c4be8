zv_add_fuzzer(fuzz_xlator_txdig SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_txdig.cpp LIBS zv_xlator)
