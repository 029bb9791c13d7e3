/*
 * Fills one table from the DMT_MHD_FUNCTIONS rows: the macro chains the binds with &&, so the
 * first failure ends the chain, which true closes.
 */
#include "metrics/http_library.h"

#include "platform/runtime/shared_library.h"

namespace metrics {

const HttpLibrary* http_library(std::string* error) {
  using platform::SharedLibrary;
  static const platform::LoadedLibrary<HttpLibrary> mhd(DMT_MHD_SONAME, [](SharedLibrary& library, HttpLibrary& table) {
#define DMT_MHD_BIND(name) library.bind(table.name, "MHD_" #name) &&
    return DMT_MHD_FUNCTIONS(DMT_MHD_BIND) true;
#undef DMT_MHD_BIND
  });
  return mhd.table(error);
}

}  // namespace metrics
