zv_add_fuzzer(fuzz_xlator_xpient_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_xpient_text.cpp LIBS zv_xlator)
