zv_add_fuzzer(fuzz_pan_screen SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pan_screen.cpp LIBS zv_panasonic)
