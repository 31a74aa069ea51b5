// File operations on POSIX: the exact error texts and the modes of created
// files.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;

void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

TEST(PosixFiles, ErrorTexts) {
  TempDir tmp;
  writeFile(tmp.Path("file"), "x");
  std::filesystem::create_directories(tmp.Path("full/inner"));
  const std::string d = tmp.Path();
  const struct {
    const char* name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"append", platform::OpenAppend(d + "/korvalen.log").err, "open " + d + "/korvalen.log: No such file or directory"},
      {"read", platform::OpenRead(d + "/none").err, "open " + d + "/none: No such file or directory"},
      {"create", platform::Create(d + "/no/x", 0600).err, "open " + d + "/no/x: No such file or directory"},
      {"whole file", platform::ReadWholeFile(d + "/none").err, "open " + d + "/none: No such file or directory"},
      {"whole directory", platform::ReadWholeFile(d).err, "read " + d + ": Is a directory"},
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
  std::vector<std::uint32_t> got;
  const mode_t previous = ::umask(077);
  for (const std::uint32_t mode : modes) {
    // The same file each time: an emptied old file takes the new mode too.
    auto [file, err] = platform::Create(tmp.Path("a.log"), mode);
    EXPECT_FALSE(err) << err.Text();
    got.push_back(err ? 0 : platform::Stat(tmp.Path("a.log")).value->mode);
  }
  ::umask(previous);
  EXPECT_EQ(modes, got);
}

}  // namespace
#endif  // _WIN32
