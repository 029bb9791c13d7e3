// Libraries that only some runs use, opened when first needed.
//
// The window's library and the metrics page's HTTP library pull in dozens of
// others (display servers, sound, TLS). Linked into the program, every start
// would pay for loading them, though most runs never call them. Each is
// opened instead on first use, into a table of the functions the tool calls,
// one row per function:
//
//   #define FOO_FUNCTIONS(X) X(open) X(close)     // foo_open, foo_close
//   struct FooLibrary {
//   #define FOO_SLOT(name) decltype(&::foo_##name) name;
//     FOO_FUNCTIONS(FOO_SLOT)
//   };
//
//   const FooLibrary* foo_library(std::string* error) {
//     static const platform::LoadedLibrary<FooLibrary> foo(
//         "libfoo.so.1", [](platform::SharedLibrary& library, FooLibrary& f) {
//   #define FOO_BIND(name) library.bind(f.name, "foo_" #name) &&
//           return FOO_FUNCTIONS(FOO_BIND) true;
//         });
//     return foo.table(error);
//   }
//
// The library's header still gives the types and constants; callers write
// `foo.open(...)` where they wrote `foo_open(...)`.
#pragma once
#include <string>

namespace platform {

// A library opened by its soname. It is never closed: its threads and exit
// handlers may outlive any moment at which closing it would be safe.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname);

  bool is_open() const { return handle_ != nullptr; }
  // Why opening or the last bind failed, as the dynamic loader says it,
  // always naming the library.
  const std::string& error() const { return error_; }

  // Points `slot` at the library's function `name`; false when the library
  // is not open or has no such function (error() says which).
  template <class Function>
  bool bind(Function*& slot, const char* name) {
    void* address = find(name);
    slot = reinterpret_cast<Function*>(address);
    return address != nullptr;
  }

 private:
  void* find(const char* name);
  void failed(const char* what);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// A library's table of functions: every one bound, or none usable. Meant
// for a function-local static, so that the library is opened once, on the
// first call that needs it.
template <class Table>
class LoadedLibrary {
 public:
  // bind_all(library, table) binds every slot of the table and says
  // whether all were found.
  template <class BindAll>
  LoadedLibrary(const char* soname, BindAll bind_all) {
    SharedLibrary library(soname);
    ok_ = library.is_open() && bind_all(library, table_);
    if (!ok_) error_ = library.error();
  }

  // The table, or nullptr with the reason in *error.
  const Table* table(std::string* error) const {
    if (ok_) return &table_;
    if (error) *error = error_;
    return nullptr;
  }

 private:
  Table table_{};
  bool ok_ = false;
  std::string error_;
};

}  // namespace platform
