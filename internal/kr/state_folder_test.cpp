#include "internal/kr/state_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace kr {
namespace {
namespace fs = std::filesystem;

// A directory put where the state file or its temporary belongs, in the
// middle of a run of replacements: each replacement still lands, the
// directory goes aside whole with one line, and nothing else is told.
TEST(StateFolder, DirectoryInTheWayOfAReplacementGoesAside) {
  for (const char* planted : {"korvalen.state", "korvalen.state.tmp"}) {
    SCOPED_TRACE(planted);
    const std::string path = supervisor_run::FreshDirectory();
    const fs::path dir = supervisor_run::Utf8Path(path);
    auto [opened, err] = platform::OpenFolder(path);
    ASSERT_FALSE(err) << err.Text();
    const auto folder = ClearingPlantedFiles(opened);
    ASSERT_FALSE(folder->ReplaceWhole("korvalen.state", "first\n", true));
    fs::remove(dir / planted);
    fs::create_directory(dir / planted);
    supervisor_run::WriteFile(dir / planted / "inside", "planted\n");
    for (const char* content : {"second\n", "third\n"}) {
      EXPECT_FALSE(folder->ReplaceWhole("korvalen.state", content, true));
      EXPECT_EQ(content, supervisor_run::ReadFile(dir / "korvalen.state"));
    }
    const std::vector<std::string> told = folder->TakeNotices();
    ASSERT_EQ(1u, told.size());
    EXPECT_TRUE(told[0].starts_with("⚠️  Файл korvalen.state")) << told[0];
    EXPECT_TRUE(folder->TakeNotices().empty()) << "each line told once";
    int keptWhole = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_directory() && supervisor_run::ReadFile(entry.path() / "inside") == "planted\n") ++keptWhole;
    }
    EXPECT_EQ(1, keptWhole);
    EXPECT_FALSE(fs::exists(dir / "korvalen.state.tmp"));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}
}  // namespace
}  // namespace kr
