zv_add_fuzzer(fuzz_micros_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/micros_records.cpp LIBS zv_micros3700)
