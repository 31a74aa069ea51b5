#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/configs/config.h"

namespace fs = std::filesystem;

namespace {
// Paths travel as UTF-8 inside the program, whatever the system's code page.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh directory under the system's temporary one, removed afterwards.
class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / (std::string("korvalen-configs-") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8(path);
  }

  fs::path dir;
};

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

const std::string kPrefix = "ошибка чтения конфига: ";
}  // namespace

TEST_F(ConfigFileTest, EmptyPathSearchesNowhere) {
  write("config.yaml", "application:\n  command: worker.exe\n");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const auto [config, err] = configs::LoadConfig("");
  fs::current_path(previous);
  EXPECT_EQ("ошибка чтения конфига: Config File \"config\" Not Found in \"[]\"", err.Text());
}

TEST_F(ConfigFileTest, MissingFileNamesThePathAsPassed) {
  const std::string path = utf8(dir / "missing" / "config.yaml");
  const auto [config, err] = configs::LoadConfig(path);
  const std::string want = kPrefix + "open " + path + ": ";
  ASSERT_EQ(want, err.Text().substr(0, want.size()));
  EXPECT_GT(err.Text().size(), want.size());
}

// Only a plain file of at most 1 MiB is read: anything else is refused by
// name at once, never read without end or waited on.
TEST_F(ConfigFileTest, OnlyAPlainFileWithinOneMebibyteIsRead) {
  const std::string notRegular = ": не обычный файл (папка, канал или устройство)";
  const std::string tooLarge = write("large.yaml", "application:\n  command: x\n#" + std::string(1024 * 1024, 'x'));
  const auto size = std::to_string(fs::file_size(fs::u8path(tooLarge)));
  std::vector<std::pair<std::string, std::string>> cases = {
#ifndef _WIN32
      // A folder is a slip, not a planted file: it fails as its read does.
      {utf8(dir), kPrefix + "read " + utf8(dir) + ": Is a directory"},
#endif
      {tooLarge, kPrefix + "read " + tooLarge + ": размер " + size + " байт больше допустимых 1048576"},
  };
#ifndef _WIN32
  const std::string fifo = utf8(dir / "fifo.yaml");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  cases.push_back({fifo, kPrefix + "open " + fifo + notRegular});
  cases.push_back({"/dev/zero", kPrefix + "open /dev/zero" + notRegular});
#endif
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(want, configs::LoadConfig(path).err.Text());
  }
#ifdef _WIN32
  // A folder is a slip, not a planted file: it fails as its read does, in
  // the system's words ("Incorrect function."; wine has its own).
  const std::string folderErr = configs::LoadConfig(utf8(dir)).err.Text();
  EXPECT_TRUE(folderErr.starts_with(kPrefix + "read " + utf8(dir) + ": ")) << folderErr;
  EXPECT_EQ(std::string::npos, folderErr.find(notRegular)) << folderErr;
#endif
  // Exactly the limit is still a configuration.
  const std::string head = "application:\n  command: x\n#";
  const auto [config, err] = configs::LoadConfig(write("full.yaml", head + std::string(1024 * 1024 - head.size(), 'x')));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ("x", config.Application.Command);
}

TEST_F(ConfigFileTest, AnyFileNameIsYaml) {
  for (const char* name : {"config.yaml", "settings.txt", "config", "config.json"}) {
    SCOPED_TRACE(name);
    const auto [config, err] = configs::LoadConfig(write(name, "application:\n  command: worker.exe\n"));
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ("worker.exe", config.Application.Command);
  }
}

TEST_F(ConfigFileTest, EncodingsAndLineEnds) {
  const std::u16string text =
      u"application:\r\n  command: C:\\Программы\\worker.exe\r\n  args: [--name, Сервис]\r\nrestart:\r\n  delay: 7\r\n";
  const std::string utf8 =
      "application:\r\n  command: C:\\Программы\\worker.exe\r\n  args: [--name, Сервис]\r\nrestart:\r\n  delay: 7\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain.yaml", utf8},
      {"mark.yaml", "\xEF\xBB\xBF" + utf8},
      {"le.yaml", utf16(text, false)},
      {"be.yaml", utf16(text, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [config, err] = configs::LoadConfig(write(c.name, c.bytes));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ("C:\\Программы\\worker.exe", config.Application.Command);
    EXPECT_EQ((std::vector<std::string>{"--name", "Сервис"}), config.Application.Args);
    EXPECT_EQ(7, config.Restart.Delay);
  }
}

TEST_F(ConfigFileTest, FaultsKeepTheirOuterPhrase) {
  EXPECT_EQ("ошибка чтения конфига: While parsing config: yaml: line 2: end of map flow not found",
            configs::LoadConfig(write("a.yaml", "application: {command: x\n\n")).err.Text());
  EXPECT_EQ("application.command не указан в конфигурации", configs::LoadConfig(write("b.yaml", "")).err.Text());
  EXPECT_EQ(
      "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
      "'logging.compress' cannot parse value as 'bool': ParseBool: parsing \"on\": invalid syntax",
      configs::LoadConfig(write("c.yaml", "application:\n  command: x\nlogging:\n  compress: on\n")).err.Text());
}
