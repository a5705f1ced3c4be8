zv_add_fuzzer(fuzz_pos3_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pos3_messages.cpp LIBS zv_pos3)
