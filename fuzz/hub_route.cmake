zv_add_fuzzer(fuzz_hub_route SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hub_route.cpp LIBS zv_hub)
