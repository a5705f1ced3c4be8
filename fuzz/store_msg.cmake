zv_add_fuzzer(store_msg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_msg.cpp LIBS zv_vormd)
# The transport and the service are in the library: instrumented for
# coverage, so the fuzzer sees its way through them.
if(ZV_FUZZ AND TARGET zv_vormd)
  target_compile_options(zv_vormd PRIVATE -fsanitize=fuzzer-no-link)
endif()
