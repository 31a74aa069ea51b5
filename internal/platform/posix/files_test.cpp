// File operations on POSIX: the exact error texts, the modes of created
// files, and that nothing planted under a name (a link, a FIFO, a device)
// is ever opened in place of a file.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;

// The stream is a temporary, so it is flushed and closed when the statement ends, and a later step
// sees the full content and size.
void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

TEST(PosixFiles, ErrorTexts) {
  TempDir tmp;
  writeFile(tmp.Path("file"), "x");
  // The inner folder keeps "full" from being empty. Remove tries unlink first, then rmdir, and
  // reports rmdir's reason, "Directory not empty".
  std::filesystem::create_directories(tmp.Path("full/inner"));
  const std::string d = tmp.Path();
  // The calls run while the table is built, from top to bottom, and the loop below only compares
  // texts. Each call is meant to fail, so none changes the folder for the next. The mkdir case
  // asks for file/sub but its error names file: MakeDirectories climbs to the parent and stops
  // there. Stat turns only ENOENT into an empty result, so a path through a plain file stays an
  // error.
  const struct {
    const char* name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"append", platform::OpenAppend(d + "/korvalen.log").err, "open " + d + "/korvalen.log: No such file or directory"},
      {"read", platform::OpenRead(d + "/none").err, "open " + d + "/none: No such file or directory"},
      {"create", platform::Create(d + "/no/x", 0600).err, "open " + d + "/no/x: No such file or directory"},
      {"create over a file", platform::Create(d + "/file", 0600).err, "open " + d + "/file: File exists"},
      {"whole file", platform::ReadWholeFile(d + "/none", 100).err, "open " + d + "/none: No such file or directory"},
      {"rename", platform::Rename(d + "/none", d + "/b"), "rename " + d + "/none " + d + "/b: No such file or directory"},
      {"remove", platform::Remove(d + "/none"), "remove " + d + "/none: No such file or directory"},
      {"remove full", platform::Remove(d + "/full"), "remove " + d + "/full: Directory not empty"},
      {"mkdir over file", platform::MakeDirectories(d + "/file/sub"), "mkdir " + d + "/file: Not a directory"},
      {"list missing", platform::ListDirectory(d + "/none").err, "open " + d + "/none: No such file or directory"},
      {"list file", platform::ListDirectory(d + "/file").err, "open " + d + "/file: Not a directory"},
      {"stat through file", platform::Stat(d + "/file/x").err, "stat " + d + "/file/x: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.err.Text());
  }
}

TEST(PosixFiles, CreateAppliesTheModeDespiteTheUmask) {
  TempDir tmp;
  const std::vector<std::uint32_t> modes = {0644, 0600, 0640, 0755};
  // Under 077 the open alone would make a 0644 file 0600, and the fchmod in Create brings the bits
  // back. Under 0 nothing is cut, which shows that no bits are added either.
  for (const mode_t umask : {077, 0}) {
    SCOPED_TRACE(umask);
    std::vector<std::uint32_t> got;
    // The umask belongs to the whole process and must be put back before the test goes on. The
    // check inside the loop is an EXPECT for that reason: a failed ASSERT would return with the
    // changed mask still set.
    const mode_t previous = ::umask(umask);
    for (const std::uint32_t mode : modes) {
      // Create refuses a name that exists, so each pair needs its own file. The numbers print in
      // decimal: 077 and 0644 give "63-420.log".
      const std::string path = tmp.Path(std::to_string(umask) + "-" + std::to_string(mode) + ".log");
      auto [file, err] = platform::Create(path, mode);
      EXPECT_FALSE(err) << err.Text();
      // A failed create counts as 0, which keeps the list in step with modes and avoids reading an
      // empty Stat result.
      got.push_back(err ? 0 : platform::Stat(path).value->mode);
    }
    ::umask(previous);
    EXPECT_EQ(modes, got);
  }
}

// Whatever the link points to, or whether it points anywhere: no open by
// name goes through it, and Stat describes the link itself.
TEST(PosixFiles, LinkInPlaceOfAFileIsRefusedAndItsTargetUntouched) {
  TempDir tmp;
  const std::string target = tmp.Path("target"), link = tmp.Path("link"), dangling = tmp.Path("dangling");
  writeFile(target, "precious");
  // The cases below create with 0666, so a mode change that went through the link would show
  // against this 0600.
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
  ASSERT_EQ(0, ::symlink(tmp.Path("made-through-link").c_str(), dangling.c_str()));
  // Append and read meet the link through O_NOFOLLOW (ELOOP), create through O_EXCL (EEXIST). Both
  // must end in the same message.
  const struct {
    const char* name;
    base::Error err;
    std::string path;
  } cases[] = {
      {"append", platform::OpenAppend(link).err, link},
      {"read", platform::OpenRead(link).err, link},
      {"create", platform::Create(link, 0666).err, link},
      {"create dangling", platform::Create(dangling, 0666).err, dangling},
      {"append dangling", platform::OpenAppend(dangling).err, dangling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::LinkInPlaceError(c.path).Text(), c.err.Text());
    // The literal text pins the wording itself; the comparison above would still pass if
    // LinkInPlaceError changed.
    EXPECT_EQ("open " + c.path + ": на месте файла ссылка, korvalen не открывает файлы через ссылки", c.err.Text());
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  std::ifstream in(target);
  EXPECT_EQ("precious", std::string(std::istreambuf_iterator<char>(in), {}));
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("made-through-link")));
  const auto info = platform::Stat(link).value;
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->isLink);
  EXPECT_FALSE(info->isRegular);
  EXPECT_TRUE(platform::Stat(dangling).value->isLink);
  const auto entries = platform::ListDirectory(tmp.Path()).value;
  for (const auto& entry : entries) EXPECT_EQ(entry.name == "target", entry.isRegular) << entry.name;
}

// A FIFO or device where a file belongs is refused at once, never waited on
// or read without end; a file over the limit is refused by its size.
TEST(PosixFiles, ReadWholeFileTakesOnlyPlainFilesWithinTheLimit) {
  TempDir tmp;
  const std::string fifo = tmp.Path("fifo");
  // Nobody opens the other end, so a blocking open for reading would hang the test here.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  writeFile(tmp.Path("ten"), "0123456789");
  const std::string notRegular = ": не обычный файл (папка, канал или устройство)";
  // The folder is first refused as not a plain file, and ReadWholeFile then rewords that as a
  // failed read. The last two cases mark the edge of the limit: 10 bytes exceed 9, but a file of
  // exactly 10 passes a limit of 10.
  const struct {
    std::string path;
    std::int64_t limit;
    std::string want;  // the error; empty: read whole
  } cases[] = {
      {fifo, 100, "open " + fifo + notRegular},
      {"/dev/zero", 100, "open /dev/zero" + notRegular},
      {tmp.Path(), 100, "read " + tmp.Path() + ": Is a directory"},
      {tmp.Path("ten"), 9, "read " + tmp.Path("ten") + ": размер 10 байт больше допустимых 9"},
      {tmp.Path("ten"), 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [content, err] = platform::ReadWholeFile(c.path, c.limit);
    EXPECT_EQ(c.want, err.Text());
    if (c.want.empty()) {
      EXPECT_EQ("0123456789", content);
    }
  }
  // OpenRead has no size limit, but it shares the check of the file's kind and so gives the same
  // text.
  EXPECT_EQ("open " + fifo + notRegular, platform::OpenRead(fifo).err.Text());
}

}  // namespace
#endif  // _WIN32
