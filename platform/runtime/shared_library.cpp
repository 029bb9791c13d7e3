#include "platform/runtime/shared_library.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  // Every symbol now: a library that cannot be used whole fails here, with
  // the loader's reason, rather than at some later call.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) failed(::dlerror());
}

void* SharedLibrary::find(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    const char* why = ::dlerror();
    failed(why ? why : (std::string("no address for ") + name).c_str());
  }
  return address;
}

// The loader's text usually starts with the file it was about, but not
// always (a library an audit module kept out is just "cannot open shared
// object file"); the reader must always learn which library it was.
void SharedLibrary::failed(const char* what) {
  error_ = what ? what : "unknown error";
  if (error_.find(soname_) == std::string::npos) error_ = soname_ + ": " + error_;
}

}  // namespace platform
