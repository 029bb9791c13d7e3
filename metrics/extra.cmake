# metrics/: the HTTP server of the /metrics page is libmicrohttpd, not
# linked: the first start of the server opens it by its soname.
pkg_check_modules(MHD REQUIRED libmicrohttpd)
dmt_open_on_first_use(dmt_metrics MHD ${CMAKE_SOURCE_DIR}/metrics/http_library.cpp DMT_MHD_SONAME)
