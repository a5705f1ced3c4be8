zv_add_fuzzer(fuzz_xlator_native SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_native.cpp LIBS zv_xlator)
