zv_add_fuzzer(fuzz_zvkopa_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/zvkopa_files.cpp LIBS zv_kopa_files)
