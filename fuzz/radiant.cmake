zv_add_fuzzer(fuzz_radiant SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/radiant.cpp LIBS zv_radiant)
