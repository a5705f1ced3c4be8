zv_add_fuzzer(fuzz_timer_rxconf SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_rxconf.cpp LIBS zv_timer_engine zv_runtime)
