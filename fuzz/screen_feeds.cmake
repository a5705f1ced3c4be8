zv_add_fuzzer(fuzz_screen_feeds SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screen_feeds.cpp LIBS zv_crs4000 zv_micros_screen
  zv_exit41 zv_aloha zv_positouch zv_emap zv_ncr2170)
