zv_add_fuzzer(fuzz_zvcircular SOURCES ${CMAKE_CURRENT_LIST_DIR}/zvcircular.cpp LIBS zv_zvcircular)
