// Each test of the file functions runs in a fresh empty directory of its
// own, made current for the test and removed after it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "globals/settings.h"
#include "platform/files/files.h"
#include "support/temp_dir.h"

inline void write_file(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry of the current directory, hidden ones included, sorted.
inline std::vector<std::string> dir_entries() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Names of the regular files of the current directory in the order the
// directory yields them, as std::filesystem sees it.
template <typename Pred>
std::vector<std::string> dir_order(Pred keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (e.is_regular_file() && keep(n)) names.push_back(n);
  }
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::inject_file_faults({});
    gval_init();
    setharderr();
  }
  void TearDown() override { platform::inject_file_faults({}); }

  TempDir dir_{TempDir::Enter};
};
