zv_add_fuzzer(fuzz_kopa_picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/kopa_picture.cpp LIBS zv_kopa_picture)
