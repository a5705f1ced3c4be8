zv_add_fuzzer(fuzz_xlator_rebuild SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_rebuild.cpp LIBS zv_xlator)
