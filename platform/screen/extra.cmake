# platform/screen/: the 8x8 font table is generated at build time from the console
# font, and the window, speaker and screenshots need SDL2, libpng and zlib.
# SDL2 is not linked: the first window opens it by its soname.
set(DMT_CONSOLE_FONT /usr/share/consolefonts/Lat15-VGA8.psf.gz CACHE FILEPATH
    "PSF1 console font (8x8, with a unicode table) the screen font is taken from")
if(NOT EXISTS ${DMT_CONSOLE_FONT})
  message(FATAL_ERROR "console font ${DMT_CONSOLE_FONT} not found (Debian package console-setup-linux)")
endif()

add_executable(dmt_psf2cpp ${CMAKE_SOURCE_DIR}/platform/screen/fontgen/psf2cpp.cpp)
target_link_libraries(dmt_psf2cpp PRIVATE ZLIB::ZLIB)

set(DMT_FONT_TABLE ${CMAKE_BINARY_DIR}/generated/font8x8_glyphs.inc)
add_custom_command(
  OUTPUT ${DMT_FONT_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND dmt_psf2cpp ${DMT_CONSOLE_FONT} ${DMT_FONT_TABLE}
  DEPENDS dmt_psf2cpp ${DMT_CONSOLE_FONT}
  COMMENT "Converting the console font to the 8x8 glyph table"
  VERBATIM)
target_sources(dmt_platform_screen PRIVATE ${DMT_FONT_TABLE})
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/screen/font.cpp PROPERTIES OBJECT_DEPENDS ${DMT_FONT_TABLE})

target_link_libraries(dmt_platform_screen PUBLIC PNG::PNG ZLIB::ZLIB)
dmt_open_on_first_use(dmt_platform_screen SDL2 ${CMAKE_SOURCE_DIR}/platform/screen/sdl_library.cpp DMT_SDL2_SONAME)
