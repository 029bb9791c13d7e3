// The libraries opened on first use: the table of a library's functions, and
// the built program on a machine without SDL2 or libmicrohttpd (hidden from
// the dynamic loader by an audit module).
#include "platform/runtime/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/environment.h"
#include "support/run_binary.h"

namespace {

// Two functions of zlib, which the program links anyway.
struct Zlib {
  const char* (*zlibVersion)();
  unsigned long (*crc32)(unsigned long crc, const unsigned char* bytes, unsigned length);
};

TEST(LoadedLibrary, BindsEveryFunctionOfItsTable) {
  const platform::LoadedLibrary<Zlib> zlib(DMT_ZLIB_SONAME, [](platform::SharedLibrary& library, Zlib& table) {
    return library.bind(table.zlibVersion, "zlibVersion") && library.bind(table.crc32, "crc32");
  });
  std::string error;
  const Zlib* z = zlib.table(&error);
  ASSERT_NE(z, nullptr) << error;
  EXPECT_EQ(error, "");
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(z->crc32(0, abc, 3), 0x352441C2u);
  EXPECT_NE(std::string(z->zlibVersion()), "");
}

TEST(LoadedLibrary, AMissingFunctionLeavesNoTableAndNamesTheFunction) {
  const platform::LoadedLibrary<Zlib> zlib(DMT_ZLIB_SONAME, [](platform::SharedLibrary& library, Zlib& table) {
    return library.bind(table.zlibVersion, "zlibVersion") && library.bind(table.crc32, "dmt31k_no_such_function");
  });
  std::string error;
  EXPECT_EQ(zlib.table(&error), nullptr);
  EXPECT_NE(error.find(DMT_ZLIB_SONAME), std::string::npos) << error;
  EXPECT_NE(error.find("dmt31k_no_such_function"), std::string::npos) << error;
}

TEST(LoadedLibrary, AMissingLibraryIsNamedWithTheLoadersReason) {
  bool bound = false;
  const platform::LoadedLibrary<Zlib> absent("libdmt31k-absent.so.0", [&bound](platform::SharedLibrary&, Zlib&) {
    bound = true;
    return true;
  });
  std::string error;
  EXPECT_EQ(absent.table(&error), nullptr);
  EXPECT_EQ(error, "libdmt31k-absent.so.0: cannot open shared object file: No such file or directory");
  EXPECT_FALSE(bound) << "nothing to bind in a library that did not open";
}

// The built program with the named libraries (sonames, ':' between) out of
// the loader's reach.
RunResult run_without(const std::string& libraries, const std::vector<std::string>& args, const TempDir& dir) {
  Environment env;
  env.set("LD_AUDIT", DMT_HIDE_LIBRARY);
  env.set("DMT_HIDE_LIBRARIES", libraries);
  return run_dmt31k(args, dir.path, 60);
}

// Neither library is needed to start: a headless run goes its whole way
// without them.
TEST(WithoutLibraries, AHeadlessRunNeedsNeitherTheWindowsNorTheHttpLibrary) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 1600\nshot title.png\n";
  const auto r = run_without(DMT_SDL2_SONAME ":" DMT_MHD_SONAME, {"--headless", "--keys=run.keys"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(access(dir.file("title.png").c_str(), F_OK), 0);
}

// As when SDL cannot open a window: one line, status 2, nothing written.
TEST(WithoutLibraries, AWindowWithoutSdlSaysSoInOneLine) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 1600\n";
  const auto r = run_without(DMT_SDL2_SONAME, {"--keys=run.keys", "--trace=t.txt"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dmt31k: cannot open a window: " DMT_SDL2_SONAME
                   ": cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(access(dir.file("t.txt").c_str(), F_OK), -1) << "nothing written";
}

}  // namespace
