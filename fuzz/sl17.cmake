zv_add_fuzzer(fuzz_sl17 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sl17.cpp LIBS zv_sl)
