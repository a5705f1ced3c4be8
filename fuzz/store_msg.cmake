zv_add_fuzzer(fuzz_store_msg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_msg.cpp LIBS zv_vormd)
