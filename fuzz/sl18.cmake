zv_add_fuzzer(fuzz_sl18 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sl18.cpp LIBS zv_sl)
