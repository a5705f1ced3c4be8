# zv_dbtest: the database test fixture (support/dbtest.h: a fresh database
# file from the schema per test) and db_lockholder, a second process that
# holds a lock on a database file for the busy tests. Header-only; a test
# that links it gets the fixture, zv_db and the lock holder's path.
if(ZV_TESTS AND NOT ZV_FUZZ)
  add_executable(db_lockholder ${CMAKE_CURRENT_SOURCE_DIR}/tools/db_lockholder.cpp)
  target_link_libraries(db_lockholder PRIVATE zv_db)

  add_library(zv_dbtest INTERFACE)
  target_link_libraries(zv_dbtest INTERFACE zv_db zv_testsupport)
  target_compile_definitions(zv_dbtest INTERFACE
    ZV_DB_LOCKHOLDER="$<TARGET_FILE:db_lockholder>")
  add_dependencies(zv_dbtest db_lockholder)
endif()
