zv_add_fuzzer(fuzz_kwz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kwz.cpp LIBS zv_runtime)
