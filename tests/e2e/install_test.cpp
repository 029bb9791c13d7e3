// `make install`'s step (cmake --install) into a DESTDIR: the program, the
// man page made from its own help, and the examples.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/run_binary.h"

namespace {

// The tests run shell commands through std::system, send their output to files in a TempDir of
// their own, and judge what those files and the staged tree hold. The install tests take the build
// directory from the path of DMT_BINARY, cut at its last slash, so the tree must be built
// beforehand. With DESTDIR set, files land under stage plus the prefix, while paths written inside
// them name the prefix alone. The man test renders the page straight from the build directory and
// installs nothing.
std::string build_dir() {
  const std::string binary = DMT_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// A missing path gives false. stat follows symbolic links, so a link to a regular file passes, and
// only the owner's execute bit counts.
bool executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(Install, PutsTheProgramManPageAndExamplesUnderDestdirAndPrefix) {
  TempDir dir;
  const std::string cmd = "DESTDIR='" + dir.file("stage") + "' cmake --install '" + build_dir() +
                          "' --prefix /opt/bench > '" + dir.file("log") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.file("log"));
  const std::string root = dir.file("stage/opt/bench");
  ASSERT_TRUE(executable(root + "/bin/dmt31k"));
  const std::string page = slurp(root + "/share/man/man1/dmt31k.1");
  EXPECT_NE(page.find(".SH NAME"), std::string::npos);
  EXPECT_NE(page.find(".SH \"EXIT STATUS\""), std::string::npos) << "the hand-written part";
  // The page is searched as roff source, where the hyphens of an option are escaped.
  EXPECT_NE(page.find("\\-\\-quiet"), std::string::npos) << "the program's own help";
  EXPECT_NE(page.find("F12"), std::string::npos);
  for (const char* example : {"default.cnf", "bench.map", "session.keys"})
    EXPECT_EQ(slurp(root + "/share/dmt31k/examples/" + example), slurp(std::string(DMT_SOURCE_DIR "/examples/") + example))
        << example;
  ASSERT_EQ(std::system(("'" + root + "/bin/dmt31k' --version > '" + dir.file("v") + "'").c_str()), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(slurp(dir.file("v")).rfind("dmt31k ", 0), 0u) << "the installed program runs";
}

// Every installed path follows the prefix: the man page's FILES, the
// systemd unit, the examples (their modes kept, finding the installed
// program) and the guides.
TEST(Install, EveryInstalledPathFollowsThePrefix) {
  TempDir dir;
  const std::string cmd = "DESTDIR='" + dir.file("stage") + "' cmake --install '" + build_dir() +
                          "' --prefix /usr > '" + dir.file("log") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.file("log"));
  const std::string root = dir.file("stage/usr");
  const std::string page = slurp(root + "/share/man/man1/dmt31k.1");
  const std::string unit = slurp(root + "/share/dmt31k/examples/dmt31k-bench.service");
  for (const auto* text : {&page, &unit}) {
    // An empty text would pass the search below without proving anything.
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->find("/usr/local"), std::string::npos) << *text;
  }
  EXPECT_NE(page.find("/usr/share/dmt31k/examples"), std::string::npos);
  EXPECT_NE(page.find("/usr/share/doc/dmt31k"), std::string::npos);
  // The closing space pins the end of the path, so a longer program name would not match.
  EXPECT_NE(unit.find("ExecStart=/usr/bin/dmt31k "), std::string::npos) << unit;
  EXPECT_NE(unit.find("--log-append="), std::string::npos) << unit;
  EXPECT_NE(unit.find("useradd"), std::string::npos) << "the unit says what to create";
  EXPECT_TRUE(executable(root + "/share/dmt31k/examples/ber_curve.py")) << "its mode kept";
  for (const char* guide : {"README.md", "docs/recording.md", "docs/main.png"})
    EXPECT_EQ(slurp(root + "/share/doc/dmt31k/" + guide), slurp(std::string(DMT_SOURCE_DIR "/") + guide)) << guide;
  // The example finds the installed program from where it was installed.
  const std::string find = "cd / && /usr/bin/python3 -c \"import runpy, sys; sys.argv = ['x', '--which']; "
                           "runpy.run_path('" + root + "/share/dmt31k/examples/ber_curve.py', run_name='__main__')\" > '" +
                           dir.file("which") + "' 2>&1";
  EXPECT_EQ(std::system(find.c_str()), 0) << slurp(dir.file("which"));
  // The expected path includes the stage, so an answer of /usr/bin/dmt31k fails. Stderr goes to
  // the same file, so a stray warning fails too.
  EXPECT_EQ(slurp(dir.file("which")), root + "/bin/dmt31k\n");
}

TEST(Install, TheManPageReadsWithMan) {
  TempDir dir;
  // The fixed width keeps line breaks, and so the phrases searched for, independent of the
  // caller's terminal.
  const std::string cmd = "MANWIDTH=80 man -l '" + build_dir() + "/dmt31k.1' > '" + dir.file("page") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir.file("page"));
  const std::string text = slurp(dir.file("page"));
  EXPECT_NE(text.find("dmt31k - bench tool for a satellite front-end module"), std::string::npos) << text;
  EXPECT_NE(text.find("EXIT STATUS"), std::string::npos);
  EXPECT_NE(text.find("--blindscan"), std::string::npos);
}

}  // namespace
