zv_add_fuzzer(fuzz_loopevent_synth SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopevent_synth.cpp LIBS zv_synth zv_runtime)
