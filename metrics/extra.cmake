# metrics/: the HTTP server of the /metrics page is libmicrohttpd.
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
target_link_libraries(dmt_metrics PUBLIC PkgConfig::MHD)
