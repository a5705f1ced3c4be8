zv_add_fuzzer(fuzz_screenline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screenline.cpp LIBS zv_xlt)
