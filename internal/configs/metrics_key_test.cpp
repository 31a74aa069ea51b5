#include "internal/configs/metrics_key.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/configs/loader.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;

configs::Config withMetrics(const std::string& path) {
  configs::Config config;
  config.Logging.MetricsFile = path;
  return config;
}

// Each of korvalen's own files, and what is no plain file, is refused by
// name; a plain file or nothing at all beside them is fine, and so is a
// name of korvalen's in another folder.
TEST(MetricsFileKey, OwnFilesAndWhatIsNoFileAreRefused) {
  TempDir dir, other;
  std::filesystem::create_directory(dir.Path("folder"));
  std::ofstream(dir.Path("config.yaml")) << "application:\n  command: x\n";
  std::ofstream(dir.Path("old.prom")) << "";
  const std::string config = dir.Path("config.yaml");
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.Path("korvalen.lock"), "is korvalen's own korvalen.lock"},
      {dir.Path("korvalen.log"), "is korvalen's own korvalen.log"},
      {dir.Path("korvalen-2026-12-18T06-18-45.123.log"), "is korvalen's own backup of korvalen.log"},
      {dir.Path("korvalen-2026-12-18T06-18-45.123.log.gz"), "is korvalen's own backup of korvalen.log"},
      {dir.Path("korvalen.state"), "is korvalen's own korvalen.state"},
      {config, "is the configuration file"},
      {dir.Path("folder"), "is not a regular file"},
      {dir.Path("folder/../config.yaml"), "is the configuration file"},
      {dir.Path("folder/../korvalen.state"), "is korvalen's own korvalen.state"},
      {dir.Path("korvalen.prom"), ""},
      {dir.Path("old.prom"), ""},
      {other.Path("korvalen.state"), ""},
      {other.Path("korvalen.log"), ""},
      {"", ""},
#ifndef _WIN32
      {"/dev/null", "is not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = c.want.empty() ? "" : "'logging.metrics_file' " + c.path + " " + c.want;
    EXPECT_EQ(want, configs::checkMetricsFile(withMetrics(c.path), config, dir.Path()));
  }
}

#ifndef _WIN32
// A FIFO and a link are no plain files either; the link is not followed
// to the plain file it names.
TEST(MetricsFileKey, FifoAndLinkAreRefused) {
  TempDir dir;
  std::ofstream(dir.Path("target")) << "";
  ASSERT_EQ(0, ::mkfifo(dir.Path("fifo").c_str(), 0600));
  std::filesystem::create_symlink(dir.Path("target"), dir.Path("link"));
  for (const std::string name : {"fifo", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("'logging.metrics_file' " + dir.Path(name) + " is not a regular file",
              configs::checkMetricsFile(withMetrics(dir.Path(name)), dir.Path("config.yaml"), dir.Path()));
  }
}

// What a start and -check give: the loader's fault, naming the key.
TEST(MetricsFileKey, LoadingRefusesADevice) {
  TempDir dir;
  const std::string config = dir.Path("config.yaml");
  std::ofstream(config) << "application:\n  command: x\nlogging:\n  metrics_file: /dev/null\n";
  EXPECT_EQ("ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
            "'logging.metrics_file' /dev/null is not a regular file",
            configs::LoadConfig(config).err.Text());
}
#endif
}  // namespace
