zv_add_fuzzer(fuzz_xlator_totaltouch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_totaltouch.cpp LIBS zv_xlator)
