zv_add_fuzzer(fuzz_capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture.cpp LIBS zv_capture)
