// A fresh empty folder for one test, removed with all it holds when the
// object goes. Made current when asked (TempDir::Enter): the folder that was
// current before comes back at the end.
//   TempDir dir;                  dir.path, dir.file("a.csv")
//   TempDir here{TempDir::Enter}; the test's relative names land in it
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class TempDir {
 public:
  enum Current { Stay, Enter };

  explicit TempDir(Current current = Stay) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dmt31k-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder in " + tmpl);
    path = tmpl;
    if (current == Enter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;

 private:
  std::filesystem::path previous_;
};
