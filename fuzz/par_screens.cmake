zv_add_fuzzer(fuzz_par_screens SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/par_screens.cpp LIBS zv_par_screen)
