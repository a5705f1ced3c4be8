zv_add_fuzzer(kwz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kwz.cpp LIBS zv_runtime)
