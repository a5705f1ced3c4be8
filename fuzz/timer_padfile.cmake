zv_add_fuzzer(fuzz_timer_padfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_padfile.cpp LIBS zv_timer_engine)
