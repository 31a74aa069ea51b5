// The held folder on POSIX: once opened, every call stays in the folder that
// was opened, whatever is put in its place by name later; a folder deleted
// takes no new file.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/folder.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
namespace fs = std::filesystem;
using platform_test::TempDir;

// Each test opens a folder through platform::OpenFolder and then checks where calls on that handle
// take effect and which paths its messages show. Two of them change what the path leads to after
// opening, so the order matters: a folder opened after the swap or removal would simply be the new
// one. Results are read both through the handle, with names() reducing its listing to bare names,
// and by path through std::filesystem, which sees what now stands there.
std::vector<std::string> names(platform::Folder& folder) {
  std::vector<std::string> found;
  for (const auto& entry : folder.List().value) found.push_back(entry.name);
  return found;
}

TEST(PosixFolder, EveryCallStaysInTheFolderOpenedWhenItsPlaceIsSwapped) {
  TempDir tmp;
  const std::string logs = tmp.Path("logs"), moved = tmp.Path("logs.old"), chosen = tmp.Path("chosen");
  fs::create_directories(logs);
  fs::create_directories(chosen);
  auto [folder, err] = platform::OpenFolder(logs);
  ASSERT_FALSE(err) << err.Text();
  auto [log, createErr] = folder->Create("korvalen.log", 0600);
  ASSERT_FALSE(createErr) << createErr.Text();
  ASSERT_FALSE(log->Write("before\n").err);

  // From here the path leads through the link to `chosen`, while the opened directory lives on as
  // logs.old. A call that resolved the path again would leave its traces in `chosen`.
  fs::rename(logs, moved);
  fs::create_directory_symlink(chosen, logs);

  EXPECT_TRUE(log->IsStillAt(logs + "/korvalen.log")) << "looked up in the held folder, not by the path";
  ASSERT_FALSE(folder->Rename("korvalen.log", "korvalen-1.log"));
  // The handle follows the file, now korvalen-1.log, so the old name no longer leads to it and is
  // free for the second Create.
  EXPECT_FALSE(log->IsStillAt("korvalen.log"));
  auto [second, secondErr] = folder->Create("korvalen.log", 0600);
  ASSERT_FALSE(secondErr) << secondErr.Text();
  ASSERT_FALSE(second->Write("after\n").err);
  EXPECT_TRUE(second->IsStillAt("korvalen.log"));
  const auto info = folder->Stat("korvalen.log");
  ASSERT_TRUE(info.value);
  EXPECT_TRUE(info.value->ownPrivate);
  // Order counts in this comparison: '-' (45) sorts before '.' (46). The lock file is absent
  // because Lock runs only later.
  EXPECT_EQ((std::vector<std::string>{"korvalen-1.log", "korvalen.log"}), names(*folder));
  auto [reader, readErr] = folder->OpenAppend("korvalen.log");
  ASSERT_FALSE(readErr) << readErr.Text();
  ASSERT_FALSE(folder->Remove("korvalen-1.log"));
  EXPECT_TRUE(folder->Lock("korvalen.lock").held);

  EXPECT_TRUE(fs::is_empty(chosen)) << "nothing went through the link";
  // Checked under the new name, since `logs` now leads to `chosen`.
  EXPECT_TRUE(fs::exists(moved + "/korvalen.log"));
  EXPECT_TRUE(fs::exists(moved + "/korvalen.lock"));
  EXPECT_FALSE(fs::exists(moved + "/korvalen-1.log"));
  EXPECT_EQ(logs + "/korvalen.log", folder->PathOf("korvalen.log")) << "messages keep the path as opened";
}

TEST(PosixFolder, DeletedFolderTakesNoNewFile) {
  TempDir tmp;
  const std::string logs = tmp.Path("logs");
  fs::create_directories(logs);
  auto [folder, err] = platform::OpenFolder(logs);
  ASSERT_FALSE(err) << err.Text();
  fs::remove_all(logs);
  fs::create_directories(logs);  // made again by someone else
  // The handle still refers to the removed directory, which can take no new entries, so creation
  // fails with ENOENT although a folder of that name exists again.
  EXPECT_EQ("open " + logs + "/korvalen.log: No such file or directory",
            folder->Create("korvalen.log", 0600).err.Text());
  EXPECT_TRUE(fs::is_empty(logs));
}

TEST(PosixFolder, CurrentDirectoryNamesFilesAlone) {
  auto [folder, err] = platform::OpenFolder("");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ("korvalen.log", folder->PathOf("korvalen.log"));
  // The process id keeps the name from matching a file that happens to be in the current
  // directory.
  EXPECT_EQ("open missing-" + std::to_string(::getpid()) + ": No such file or directory",
            folder->OpenRead("missing-" + std::to_string(::getpid())).err.Text());
}
}  // namespace
#endif
