zv_add_fuzzer(fuzz_fasfax SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fasfax.cpp LIBS zv_fasfax)
