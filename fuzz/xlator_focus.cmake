zv_add_fuzzer(fuzz_xlator_focus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_focus.cpp LIBS zv_xlator)
