// End to end on POSIX: a link planted in place of korvalen's lock or log
// stops the start with one fatal line, and what it points to stays as it was.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using supervisor_run::ChildConfig;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlantedLinks, LinkInPlaceOfTheLockOrTheLogRefusesTheStart) {
  const struct {
    const char* name;
    bool dangling;
  } links[] = {{"korvalen.lock", false}, {"korvalen.log", false}, {"korvalen.log", true}};
  for (const auto& c : links) {
    SCOPED_TRACE(std::string(c.name) + (c.dangling ? " dangling" : ""));
    // Outside the run's folder, which is gone once the run has ended.
    const fs::path outside = supervisor_run::Utf8Path(supervisor_run::FreshDirectory());
    const fs::path target = outside / "secret";
    const auto outcome = supervisor_run::RunWith({"-config", "config.yaml"}, [&](const fs::path& dir) {
      supervisor_run::WriteFile(dir / "config.yaml", ChildConfig({"out:ready\\n"}, "", ""));
      if (!c.dangling) {
        std::ofstream(target) << "root:secret\n";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
      }
      fs::create_symlink(target, dir / c.name);
    });
    EXPECT_EQ(1u, outcome.exitStatus);
    EXPECT_TRUE(outcome.lines.empty());
    ASSERT_GE(outcome.errText.size(), 20u);
    EXPECT_EQ(std::string("Не удалось открыть файл в папке журнала: open ") + c.name +
                  ": на месте файла ссылка, korvalen не открывает файлы через ссылки\n",
              outcome.errText.substr(20));
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ("root:secret\n", readAll(target));
      EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(target).permissions());
    }
    fs::remove_all(outside);
  }
}
}  // namespace
#endif
