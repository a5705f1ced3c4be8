# Translator sessions: zv_session, the runner that plays session files
# through the real hub (tools/zv_session.cpp; the format and player are
# session.h and sessionplay.h in zv_testsupport), and zv_add_sessions(),
# which makes every DIR/tests/sessions/*.session one CTest case.
if(NOT ZV_FUZZ)
  add_executable(zv_session ${CMAKE_CURRENT_LIST_DIR}/tools/zv_session.cpp)
  target_link_libraries(zv_session PRIVATE zv_testsupport zv_runtime)
  set_target_properties(zv_session PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  foreach(dep zvserver)
    if(TARGET ${dep})
      add_dependencies(zv_session ${dep})
    endif()
  endforeach()
endif()

# zv_add_sessions(DIR): one test per DIR/tests/sessions/*.session, named
# session.<DIR's name>.<file name>, labelled "session" and with the name of
# the program it runs (ctest -L zvpan90 runs that program's sessions).
function(zv_add_sessions dir)
  if(NOT ZV_TESTS OR ZV_FUZZ)
    return()
  endif()
  get_filename_component(family ${dir} NAME)
  file(GLOB sessions CONFIGURE_DEPENDS ${dir}/tests/sessions/*.session)
  foreach(file IN LISTS sessions)
    get_filename_component(stem ${file} NAME_WE)
    file(STRINGS ${file} program_line REGEX "^[ \t]*program[ \t]+[^ \t]+" LIMIT_COUNT 1)
    string(REGEX REPLACE "^[ \t]*program[ \t]+([^ \t#]+).*" "\\1" program "${program_line}")
    get_filename_component(program "${program}" NAME)
    add_test(NAME session.${family}.${stem} COMMAND zv_session ${file})
    set_tests_properties(session.${family}.${stem} PROPERTIES TIMEOUT 120 LABELS "session;${program}")
  endforeach()
endfunction()

# The format, and the runner with the real hub.
if(NOT ZV_FUZZ)
  zv_add_test(support_test_session_format
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_session_format.cpp LIBS zv_testsupport)
  zv_add_test(support_test_sessions
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_sessions.cpp LIBS zv_testsupport NAMESPACE TIMEOUT 300)
  if(TARGET support_test_sessions)
    add_dependencies(support_test_sessions zv_session zv_hubpeer zvpan90 zvserver)
  endif()
endif()
