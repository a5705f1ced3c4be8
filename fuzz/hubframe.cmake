zv_add_fuzzer(fuzz_hubframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hubframe.cpp LIBS zv_runtime)
