# app/: the man page, made from the program's own --help and --version with
# help2man plus the hand-written sections of app/dmt31k.h2m, and what
# `make install` (cmake --install) puts where.
find_program(DMT_HELP2MAN help2man)
if(DMT_HELP2MAN)
  set(DMT_MAN_PAGE ${CMAKE_BINARY_DIR}/dmt31k.1)
  add_custom_command(
    OUTPUT ${DMT_MAN_PAGE}
    COMMAND ${DMT_HELP2MAN} --no-info --section=1
            "--name=bench tool for a satellite front-end module on a parallel port"
            --include=${CMAKE_SOURCE_DIR}/app/dmt31k.h2m --output=${DMT_MAN_PAGE} $<TARGET_FILE:dmt31k>
    DEPENDS dmt31k ${CMAKE_SOURCE_DIR}/app/dmt31k.h2m
    COMMENT "Making the man page dmt31k.1"
    VERBATIM)
  add_custom_target(dmt_man_page ALL DEPENDS ${DMT_MAN_PAGE})
  install(FILES ${DMT_MAN_PAGE} DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found (Debian package help2man, scripts/setup): no man page")
endif()
install(PROGRAMS $<TARGET_FILE:dmt31k> DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/dmt31k/examples)
# The version --version prints and the instrument's *IDN? names.
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/session.cpp PROPERTIES COMPILE_DEFINITIONS DMT_VERSION="${PROJECT_VERSION}")
# --qualify: plans in TOML (toml++), results in JSON (nlohmann-json, header
# only), the plan's SHA-256 (OpenSSL's libcrypto).
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(OpenSSL REQUIRED)
target_link_libraries(dmt_app PUBLIC PkgConfig::TOMLPP OpenSSL::Crypto)
