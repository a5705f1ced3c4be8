zv_add_fuzzer(fuzz_progiris SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/progiris.cpp LIBS zv_progiris)
