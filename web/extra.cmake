# web/: the page, its script and its style are built into the program.
set(DMT_WEB_PAGES index.html panel.js panel.css)
set(DMT_WEB_ASSETS ${CMAKE_BINARY_DIR}/generated/web/assets.cpp)
list(TRANSFORM DMT_WEB_PAGES PREPEND ${CMAKE_SOURCE_DIR}/web/page/ OUTPUT_VARIABLE DMT_WEB_PAGE_FILES)
add_custom_command(OUTPUT ${DMT_WEB_ASSETS}
                   COMMAND ${CMAKE_COMMAND} "-DFILES=${DMT_WEB_PAGES}" -DDIR=${CMAKE_SOURCE_DIR}/web/page
                           -DOUT=${DMT_WEB_ASSETS} -P ${CMAKE_SOURCE_DIR}/web/embed.cmake
                   DEPENDS ${DMT_WEB_PAGE_FILES} ${CMAKE_SOURCE_DIR}/web/embed.cmake
                   COMMENT "Building the front panel's page into the program" VERBATIM)
target_sources(dmt_web PRIVATE ${DMT_WEB_ASSETS})
target_include_directories(dmt_web PRIVATE ${MHD_INCLUDE_DIRS})
