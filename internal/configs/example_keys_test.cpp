// The Windows example configuration shows every key of the README's table,
// and nothing else: the two are checked against each other here so that
// neither can drift from the other again. Both examples carry the health
// section commented out, which must load once made live.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "internal/configs/loader.h"
#include "internal/configs/tree.h"
#include "internal/configs/yaml_reader.h"

namespace {
std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(KORVALEN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// "section.key" for every row of the configuration table, whose first
// column names a section only on its first row.
std::set<std::string> tableKeys(const std::string& readme) {
  std::set<std::string> keys;
  std::istringstream lines(readme);
  bool inTable = false;
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("| Section | Key |")) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.starts_with("|")) break;
    if (line.starts_with("|---")) continue;
    // | `section` | `key` | ...
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    const auto name = [](const std::string& cell) {
      const auto open = cell.find('`');
      return open == std::string::npos ? std::string() : cell.substr(open + 1, cell.find('`', open + 1) - open - 1);
    };
    if (!name(cells[0]).empty()) section = name(cells[0]);
    keys.insert(section + "." + name(cells[1]));
  }
  return keys;
}

// "section.key" for every key the file sets, an empty mapping included.
std::set<std::string> fileKeys(const std::string& yaml) {
  auto [document, err] = configs::readDocument(yaml);
  EXPECT_FALSE(err) << err.Text();
  std::set<std::string> keys;
  for (const auto& section : document.entries) {
    for (const auto& field : section.value.entries) keys.insert(section.key + "." + field.key);
  }
  return keys;
}

TEST(ExampleConfiguration, ShowsEveryKeyOfTheReadmeTable) {
  const std::string example = readSource("examples/windows/config.example.yaml");
  const std::set<std::string> table = tableKeys(readSource("README.md"));
  ASSERT_GE(table.size(), 20u) << "the README's configuration table was not found";
  EXPECT_EQ(table, fileKeys(example));
  // And each of them is a key korvalen knows.
  const auto [config, err] = configs::loadConfigFromBytes(example);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(std::vector<std::string>{}, config.Warnings);
}

// The health section both examples carry commented out, as an operator
// would make it live: the leading "# " taken off it and its keys.
std::string withHealthOn(const std::string& yaml) {
  std::istringstream lines(yaml);
  std::string out;
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "# health:") inSection = true;
    if (inSection && line.starts_with("# ")) line = line.substr(2);
    out += line + "\n";
  }
  return out;
}

TEST(ExampleConfiguration, CommentedHealthSectionLoadsOnceMadeLive) {
  for (const char* path : {"examples/windows/config.example.yaml", "examples/linux/config.yaml"}) {
    SCOPED_TRACE(path);
    const std::string live = withHealthOn(readSource(path));
    const auto [config, err] = configs::loadConfigFromBytes(live);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(std::vector<std::string>{}, config.Warnings);
    EXPECT_EQ("http://127.0.0.1:8080/health", config.Health.Http);
    EXPECT_EQ("127.0.0.1:8080", config.Health.Tcp);
    EXPECT_FALSE(config.Health.Command.empty());
    EXPECT_EQ(30, config.Health.Interval);
    EXPECT_EQ(3, config.Health.Failures);
    // Commented, it sets nothing.
    const auto [asShipped, shippedErr] = configs::loadConfigFromBytes(readSource(path));
    ASSERT_FALSE(shippedErr) << shippedErr.Text();
    EXPECT_TRUE(asShipped.Health.Http.empty() && asShipped.Health.Tcp.empty() && asShipped.Health.Command.empty());
  }
}
}  // namespace
