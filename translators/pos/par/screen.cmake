# The PAR screen-feed translators: the GTX feed, and the twelve-row feeds of
# zvparit and zvparexalt_v22 in one module.
add_library(zv_par_screen STATIC ${CMAKE_CURRENT_SOURCE_DIR}/par_gtx.cpp ${CMAKE_CURRENT_SOURCE_DIR}/par_screen.cpp)
target_include_directories(zv_par_screen PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zv_par_screen PUBLIC zv_xlt)

foreach(p zvpargtx zvparit zvparexalt_v22)
  zv_add_program(${p} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${p}.cpp LIBS zv_par_screen)
endforeach()

zv_add_test(par_test_rows SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rows.cpp LIBS zv_par_screen zv_testsupport)
