#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/files.h"
#include "scratch.h"

namespace {

TEST(NameMatches, WildcardsWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.cnf", "abc.cnf", true},       {"*.cnf", "ABC.CNF", true},
      {"*.cnf", "Abc.Cnf", true},       {"*.cnf", "abc.cnfx", false},
      {"*.cnf", "abc.cn", false},       {"*.cnf", "abccnf", false},
      {"*.cnf", ".hidden.cnf", false},  {"*.cnf", ".~abc.cnf.Xy12ab", false},
      {"*.map", "a.b.map", true},       {"a?c.map", "abc.MAP", true},
      {"a?c.map", "ac.map", false},     {"*a*b", "xaaab", true},
      {"*a*b", "xaaabc", false},        {".*", ".x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::name_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(SameName, IgnoresLetterCaseOnly) {
  EXPECT_TRUE(platform::same_name("LAST.cnf", "last.CNF"));
  EXPECT_FALSE(platform::same_name("last.cnf", "last.cnf2"));
  EXPECT_FALSE(platform::same_name("last", "lest"));
}

class PlatformFiles : public FilesTest {};

TEST_F(PlatformFiles, SearchFindsOrdinaryFilesInDirectoryOrder) {
  for (const char* n : {"b.cnf", "A.CNF", "c.cnf", "z.map", "d.Cnf", "e.cnf"}) write_file(n, "x");
  std::filesystem::create_directory("dir.cnf");
  write_file(".hidden.cnf", "x");
  std::filesystem::create_symlink("b.cnf", "link.cnf");

  std::vector<std::string> found;
  ASSERT_TRUE(platform::find_files("*.cnf", found));
  const auto expected = dir_order([](const std::string& n) {
    return n[0] != '.' && n.size() > 4 && platform::same_name(n.c_str() + n.size() - 4, ".cnf");
  });
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.size(), 6u);  // five files and the link to one; no directory, no hidden file
}

TEST_F(PlatformFiles, ExistingNameResolvesLetterCase) {
  write_file("ABC.CNF", "x");
  EXPECT_EQ(platform::existing_name("abc.cnf"), "ABC.CNF");
  EXPECT_EQ(platform::existing_name("./abc.cnf"), "./ABC.CNF");
  EXPECT_EQ(platform::existing_name("none.cnf"), "none.cnf");
}

TEST_F(PlatformFiles, TextReadDropsCarriageReturnBeforeLineFeedOnly) {
  write_file("t.txt", "a\r\nb\rc\r");
  FILE* fp = platform::open_read("t.txt");
  ASSERT_NE(fp, nullptr);
  std::string got;
  for (int c = platform::next_text_char(fp); c != EOF; c = platform::next_text_char(fp))
    got += static_cast<char>(c);
  platform::close_read(fp);
  EXPECT_EQ(got, "a\nb\rc\r");
}

TEST_F(PlatformFiles, ReplacementKeepsPermissionsOfTheOldFile) {
  write_file("p.cnf", "old");
  std::filesystem::permissions("p.cnf", std::filesystem::perms(0640));
  FILE* fp = platform::open_replace("p.cnf");
  ASSERT_NE(fp, nullptr);
  std::fputs("new", fp);
  ASSERT_EQ(platform::commit_replace(fp), 0);
  EXPECT_EQ(read_file("p.cnf"), "new");
  EXPECT_EQ(std::filesystem::status("p.cnf").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
}

TEST_F(PlatformFiles, DeviceErrorsReachTheHandlerOtherErrorsDoNot) {
  struct Case {
    int err;
    bool device;
  } cases[] = {{EIO, true}, {EROFS, true}, {ENXIO, true}, {ENOMEDIUM, true}, {ENOENT, false},
               {ENOSPC, false}, {EACCES, false}};
  for (const auto& c : cases) {
    DeviceError = 0;
    platform::FileFaults f;
    f.search = c.err;
    platform::inject_file_faults(f);
    std::vector<std::string> names;
    EXPECT_FALSE(platform::find_files("*", names));
    EXPECT_EQ(DeviceError, c.device ? 1 : 0) << "errno " << c.err;
  }
}

}  // namespace
