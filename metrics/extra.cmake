# metrics/: the HTTP server of the /metrics page is libmicrohttpd, not
# linked: the first start of the server opens it by its soname.
pkg_check_modules(MHD REQUIRED libmicrohttpd)
target_include_directories(dmt_metrics PRIVATE ${MHD_INCLUDE_DIRS})
target_compile_options(dmt_metrics PRIVATE ${MHD_CFLAGS_OTHER})
list(GET MHD_LINK_LIBRARIES 0 mhd_library)
dmt_soname(DMT_MHD_SONAME ${mhd_library})
set_source_files_properties(${CMAKE_SOURCE_DIR}/metrics/http_library.cpp PROPERTIES
                            COMPILE_DEFINITIONS DMT_MHD_SONAME="${DMT_MHD_SONAME}")
