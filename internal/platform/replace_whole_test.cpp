#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif
#include <functional>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using nlohmann::json;
using platform_test::TempDir;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Readers never meet half a file: each read while the writer rewrites it
// 10,000 times parses whole.
TEST(ReplaceWhole, ReadWhileWrittenIsNeverHalf) {
  TempDir dir;
  const std::string path = dir.Path("korvalen.state");
  ASSERT_FALSE(platform::ReplaceWhole(path, json({{"n", 0}, {"pad", std::string(1000, 'x')}}).dump(), true));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      auto [text, err] = platform::ReadWholeFile(path, 1 << 20);
      if (err) continue;  // Windows: the name may be between two files for a moment
      ++reads;
      if (json::parse(text, nullptr, false).is_discarded()) ++torn;
#ifdef _WIN32
      // A reader that never lets go would hold every replacement off where
      // an open file cannot be renamed over (wine has no POSIX rename): a
      // real one reads now and then.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
  });
  std::string firstFailure;
  for (int i = 1; i <= 10000 && firstFailure.empty(); ++i) {
    const auto err = platform::ReplaceWhole(path, json({{"n", i}, {"pad", std::string(i % 1000, 'x')}}).dump(), true);
    if (err) firstFailure = err.Text();
  }
  done = true;
  reader.join();
  EXPECT_EQ("", firstFailure);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(0, torn.load());
  EXPECT_EQ(10000, json::parse(readText(path))["n"]);
}

#ifndef _WIN32
// A link planted at the file's name, or at its temporary one, is replaced,
// never written through.
TEST(ReplaceWhole, PlantedLinksAreReplaced) {
  TempDir dir;
  const std::string target = dir.Path("target");
  {
    std::ofstream(target) << "theirs";
  }
  for (const std::string name : {"korvalen.state", "korvalen.state.tmp"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir.Path("korvalen.state"));
    std::filesystem::remove(dir.Path("korvalen.state.tmp"));
    std::filesystem::create_symlink(target, dir.Path(name));
    ASSERT_FALSE(platform::ReplaceWhole(dir.Path("korvalen.state"), "ours", true));
    EXPECT_EQ("theirs", readText(target));
    EXPECT_EQ("ours", readText(dir.Path("korvalen.state")));
    EXPECT_FALSE(platform::Stat(dir.Path("korvalen.state")).value->isLink);
  }
  // Nor is a second name of their file at the temporary name.
  std::filesystem::remove(dir.Path("korvalen.state.tmp"));
  std::filesystem::create_hard_link(target, dir.Path("korvalen.state.tmp"));
  ASSERT_FALSE(platform::ReplaceWhole(dir.Path("korvalen.state"), "ours again", true));
  EXPECT_EQ("theirs", readText(target));
  EXPECT_EQ("ours again", readText(dir.Path("korvalen.state")));
  EXPECT_EQ(0600u, platform::Stat(dir.Path("korvalen.state")).value->mode);
}
#endif

#ifndef _WIN32
// What is no plain file at either name (a FIFO, a folder, as root a device
// node) is never removed, and the write fails instead; a plain file is
// written again once the name is free of it.
TEST(ReplaceWhole, WhatIsNoFileIsLeftInPlace) {
  TempDir dir;
  const std::string path = dir.Path("worker.prom");
  const struct {
    const char* name;
    std::function<int(const char*)> make;
    std::function<bool(const std::filesystem::file_status&)> still;
  } kinds[] = {
      {"fifo", [](const char* at) { return ::mkfifo(at, 0600); },
       [](const auto& st) { return std::filesystem::is_fifo(st); }},
      {"folder", [](const char* at) { return ::mkdir(at, 0700); },
       [](const auto& st) { return std::filesystem::is_directory(st); }},
      {"device", [](const char* at) { return ::geteuid() == 0 ? ::mknod(at, S_IFCHR | 0666, ::makedev(1, 3)) : -2; },
       [](const auto& st) { return std::filesystem::is_character_file(st); }},
  };
  for (const auto& kind : kinds) {
    for (const std::string& at : {path, path + ".tmp"}) {
      SCOPED_TRACE(std::string(kind.name) + " at " + at);
      const int made = kind.make(at.c_str());
      if (made == -2) continue;  // a device node needs root
      ASSERT_EQ(0, made);
      EXPECT_TRUE(platform::ReplaceWhole(path, "metrics\n", false));
      EXPECT_TRUE(kind.still(std::filesystem::symlink_status(at)));
      std::filesystem::remove(at);
      ASSERT_FALSE(platform::ReplaceWhole(path, "metrics\n", false));
      EXPECT_EQ("metrics\n", readText(path));
      EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
      std::filesystem::remove(path);
    }
  }
}
#endif

// The file shrinks as well as grows: what was longer before is cut off.
TEST(ReplaceWhole, EachWriteIsTheWholeFile) {
  TempDir dir;
  const std::string path = dir.Path("m.prom");
  for (const std::string text : {"a long first text\n", "short\n", "", "longer than short\n", "x"}) {
    ASSERT_FALSE(platform::ReplaceWhole(path, text, false));
    EXPECT_EQ(text, readText(path));
  }
#ifndef _WIN32
  EXPECT_EQ(0644u, platform::Stat(path).value->mode);
#endif
}
}  // namespace
