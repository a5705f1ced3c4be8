zv_add_fuzzer(fuzz_xlator_xpient_xml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlator_xpient_xml.cpp LIBS zv_xlator)
