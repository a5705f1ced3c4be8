# The roads a POS reaches a translator by, as the tests stand in for them
# (ptypair.h, udpsend.h, filefeed.h, etherlink.h in zv_testsupport): each
# helper tested on its own, in a private namespace.
if(NOT ZV_FUZZ)
  zv_add_test(support_test_roads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_roads.cpp LIBS zv_testsupport NAMESPACE)
endif()
