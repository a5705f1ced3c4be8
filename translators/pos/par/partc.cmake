# zvpartc, the register-network translator, on the older framework: the
# table store (partc_tables), the frame parser (partc) and the packet socket.
add_library(zv_partc STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/partc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/partc_tables.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/partc_socket.cpp)
target_include_directories(zv_partc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_partc PUBLIC zv_xlt)

zv_add_program(zvpartc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zvpartc.cpp LIBS zv_partc)

zv_add_test(partc_test_tables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/partc_test_tables.cpp
  LIBS zv_partc zv_testsupport)
zv_add_test(partc_test_sums SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/partc_test_sums.cpp
  LIBS zv_partc zv_testsupport)
zv_add_test(partc_test_socket SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/partc_test_socket.cpp
  LIBS zv_partc zv_testsupport NAMESPACE)
