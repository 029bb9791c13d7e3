/*
 * Checks the platform layer's file functions: name matching, directory search, text reading, files
 * served from memory, and saves that go through open_replace and commit_replace. Tests built on
 * the fixture run in a scratch directory of their own, so relative names and directory listings
 * show just what the test made. Injected faults and DeviceError are global state: the fixture
 * clears the faults before and after a test, while a test that looks at DeviceError zeroes it
 * before each call. Memory files stay served until clear_memory_files, so the test that registers
 * them also clears them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/files/files.h"
#include "scratch.h"

namespace {

TEST(NameMatches, WildcardsWithoutRegardToCase) {
  // The pattern has to cover the whole name, and a leading dot has to be matched by a dot in the
  // pattern: "*.cnf" passes over ".hidden.cnf", while ".*" takes ".x". A question mark stands for
  // exactly one character, so "a?c.map" refuses "ac.map". "*a*b" against "xaaab" needs a star that
  // can stretch over several characters.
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
  // A comparison that stopped at the end of the shorter name would call these two equal.
  EXPECT_FALSE(platform::same_name("last.cnf", "last.cnf2"));
  EXPECT_FALSE(platform::same_name("last", "lest"));
}

class PlatformFiles : public FilesTest {};

TEST_F(PlatformFiles, SearchFindsOrdinaryFilesSortedByNameIgnoringCase) {
  for (const char* n : {"b.cnf", "A.CNF", "C.cnf", "z.map", "d.Cnf", "e.cnf", "a1.cnf", "B0.cnf"}) write_file(n, "x");
  // The directory's name fits the pattern, so only its type can keep it out of the result.
  std::filesystem::create_directory("dir.cnf");
  write_file(".hidden.cnf", "x");
  std::filesystem::create_symlink("b.cnf", "link.cnf");

  std::vector<std::string> found;
  ASSERT_TRUE(platform::find_files("*.cnf", found));
  // The files and the link to one; no directory, no hidden file. Byte order
  // would put every capital first.
  const std::vector<std::string> expected{"A.CNF", "a1.cnf", "b.cnf", "B0.cnf", "C.cnf", "d.Cnf", "e.cnf", "link.cnf"};
  // With case ignored, "b.cnf" and "B0.cnf" first differ at '.' against '0', and '.' has the lower
  // code, so b.cnf comes first.
  EXPECT_EQ(found, expected);
}

TEST_F(PlatformFiles, ExistingNameResolvesLetterCase) {
  write_file("ABC.CNF", "x");
  EXPECT_EQ(platform::existing_name("abc.cnf"), "ABC.CNF");
  // The folder part comes back as it was given; only the file name takes the spelling found on the
  // disk.
  EXPECT_EQ(platform::existing_name("./abc.cnf"), "./ABC.CNF");
  EXPECT_EQ(platform::existing_name("none.cnf"), "none.cnf");
}

TEST_F(PlatformFiles, TextReadDropsCarriageReturnBeforeLineFeedOnly) {
  // Three carriage returns, one case each: before a line feed (dropped), before another character
  // (kept) and at the very end of the file (kept).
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
  // 0640 is neither the 0600 usual for private temporaries nor the 0644 a common umask gives new
  // files, so finding it afterwards shows the mode was carried over.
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
    // Without this reset the 1 left by a device error would still stand when the ENOENT case is
    // checked.
    DeviceError = 0;
    platform::FileFaults f;
    f.search = c.err;
    platform::inject_file_faults(f);
    std::vector<std::string> names;
    // The search fails for either kind of error; DeviceError alone tells them apart.
    EXPECT_FALSE(platform::find_files("*", names));
    EXPECT_EQ(DeviceError, c.device ? 1 : 0) << "errno " << c.err;
  }
}

// Saves a file through the replacement, as the set-up writer does.
int save(const char* name, const char* text) {
  // Failure of either step gives -1, and nothing here runs after the failing call, so the caller
  // can still read its errno.
  FILE* fp = platform::open_replace(name);
  if (!fp) return -1;
  std::fputs(text, fp);
  return platform::commit_replace(fp);
}

TEST_F(PlatformFiles, ReadersOpenRegularFilesOnly) {
  // Each would hang or never end a reader: a FIFO without a writer blocks
  // the open, /dev/zero never reaches its end.
  ASSERT_EQ(::mkfifo("fifo.cnf", 0600), 0);
  std::filesystem::create_directory("dir.cnf");
  alarm(20);  // a hang fails the test instead of stalling the suite
  // /dev/null would end at once, yet it is refused too: the file type decides, not whether reading
  // would hang.
  for (const char* name : {"fifo.cnf", "dir.cnf", "/dev/zero", "/dev/null"}) {
    DeviceError = 0;
    EXPECT_EQ(platform::open_read(name), nullptr) << name;
    EXPECT_EQ(DeviceError, 0) << name << " is no device error of the disk";
  }
  // A pending alarm would otherwise kill the process during a later test.
  alarm(0);
  write_file("plain.cnf", "x");
  FILE* fp = platform::open_read("plain.cnf");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(platform::next_text_char(fp), 'x');
  EXPECT_EQ(platform::next_text_char(fp), EOF);
  platform::close_read(fp);
}

TEST_F(PlatformFiles, MemoryFilesAreServedInsteadOfTheDisk) {
  static const char text[] = "a\r\nb";
  write_file("m.cnf", "disk");
  // The size leaves out the terminating null, which would otherwise be read as a fifth character.
  // Registering in capitals and opening in small letters shows that case is ignored here as well.
  platform::serve_from_memory("M.CNF", text, sizeof text - 1);
  platform::serve_from_memory("empty.cnf", text, 0);
  std::string got;
  FILE* fp = platform::open_read("m.cnf");
  ASSERT_NE(fp, nullptr);
  for (int c = platform::next_text_char(fp); c != EOF; c = platform::next_text_char(fp)) got += static_cast<char>(c);
  platform::close_read(fp);
  EXPECT_EQ(got, "a\nb");
  // A served file of length zero still opens and then gives EOF at once; it is not treated as
  // missing.
  fp = platform::open_read("empty.cnf");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(platform::next_text_char(fp), EOF);
  platform::close_read(fp);
  platform::serve_only_from_memory(true);
  EXPECT_EQ(platform::open_read("other.cnf"), nullptr) << "only what is served";
  write_file("other.cnf", "disk");
  EXPECT_EQ(platform::open_read("other.cnf"), nullptr) << "not even a file on the disk";
  // Clearing must also end the memory-only mode, or the open of the disk's m.cnf below would fail.
  platform::clear_memory_files();
  fp = platform::open_read("m.cnf");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(platform::next_text_char(fp), 'd') << "the disk again";
  platform::close_read(fp);
}

TEST_F(PlatformFiles, SaveRemovesItsOwnStaleTemporariesOnly) {
  // The time is set after the write, because writing would bring it back to now. An ASSERT that
  // fails in here leaves only the lambda, not the test.
  const auto age = [](const char* name, int seconds) {
    write_file(name, "left by a killed save");
    const struct timeval then[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimes(name, then), 0);
  };
  age(".~a.cnf.Ab12Cd", 120);   // this target's, two minutes old
  age(".~a.cnf.Ef34Gh", 5);     // this target's, a save that may still run
  age(".~b.cnf.Ij56Kl", 120);   // another target's
  age(".~a.cnf.toolong1", 120); // not a name a save makes
  ASSERT_EQ(save("a.cnf", "new"), 0);
  EXPECT_EQ(read_file("a.cnf"), "new");
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{".~a.cnf.Ef34Gh", ".~a.cnf.toolong1", ".~b.cnf.Ij56Kl", "a.cnf"}));
}

TEST_F(PlatformFiles, SavedFileCanAlwaysBeReadBackByItsOwner) {
  // The expected mode is the old one with read and write for the owner added, before | 0600: 0400
  // becomes 0600, while 0604 and 0755 already have both bits and stay as they are.
  struct Case {
    unsigned before, after;
  } cases[] = {{0000, 0600}, {0400, 0600}, {0604, 0604}, {0640, 0640}, {0200, 0600}, {0755, 0755}};
  for (const auto& c : cases) {
    write_file("p.cnf", "old");
    ASSERT_EQ(::chmod("p.cnf", c.before), 0);
    ASSERT_EQ(save("p.cnf", "new"), 0) << std::oct << c.before;
    struct stat st {};
    ASSERT_EQ(::stat("p.cnf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    ::chmod("p.cnf", 0600);
    EXPECT_EQ(read_file("p.cnf"), "new");
  }
}

TEST_F(PlatformFiles, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
  std::filesystem::create_directories("store/sub");
  write_file("store/sub/real.cnf", "old");
  std::filesystem::create_symlink("sub/real.cnf", "store/mid.cnf");  // relative to its own folder
  std::filesystem::create_symlink("store/mid.cnf", "link.cnf");      // a chain of two
  // The text of the second link counts from the folder holding that link: "sub/real.cnf" in store
  // means store/sub/real.cnf. Taken from the current directory it would name a folder that does
  // not exist.
  ASSERT_EQ(save("link.cnf", "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink("link.cnf"));
  EXPECT_TRUE(std::filesystem::is_symlink("store/mid.cnf"));
  EXPECT_EQ(std::filesystem::read_symlink("link.cnf"), "store/mid.cnf");
  EXPECT_EQ(read_file("store/sub/real.cnf"), "new");
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"link.cnf", "store"})) << "no temporary left here";

  // A link to a file that does not exist yet: the file is made where it points.
  std::filesystem::create_symlink("store/sub/later.cnf", "dangling.cnf");
  ASSERT_EQ(save("dangling.cnf", "made"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink("dangling.cnf"));
  EXPECT_EQ(read_file("store/sub/later.cnf"), "made");
}

// A chain of links as long as the kernel follows (40) is saved through; one
// longer is refused with ELOOP and nothing in it is replaced, not even the
// link the walk stopped at.
TEST_F(PlatformFiles, SaveThroughFortyLinksWorksAndThroughFortyOneIsRefused) {
  for (const int links : {40, 41}) {
    SCOPED_TRACE(links);
    const std::string dir = "chain" + std::to_string(links);
    std::filesystem::create_directory(dir);
    write_file(dir + "/real.cnf", "old");
    // Builds l0 -> l1 -> ... -> real.cnf. With 40 links the last is l39, where i + 1 equals links,
    // so it points at the file.
    for (int i = 0; i < links; ++i)
      std::filesystem::create_symlink(i + 1 == links ? "real.cnf" : "l" + std::to_string(i + 1), dir + "/l" + std::to_string(i));
    // Cleared so that an ELOOP found below can only come from this save.
    errno = 0;
    const int r = save((dir + "/l0").c_str(), "new");
    if (links == 40) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(read_file(dir + "/real.cnf"), "new");
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(errno, ELOOP);
      // Read by its own name, since a chain this long could not be opened through l0.
      EXPECT_EQ(read_file(dir + "/real.cnf"), "old");
    }
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      ++entries;
      const std::string n = e.path().filename().string();
      if (n != "real.cnf") EXPECT_TRUE(std::filesystem::is_symlink(e.path())) << n << " is still a link";
    }
    // The links plus real.cnf: 41 or 42 entries. A temporary left behind would make one more.
    EXPECT_EQ(entries, static_cast<std::size_t>(links) + 1) << "no temporary left";
  }
}

}  // namespace
