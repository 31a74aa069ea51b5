#include "internal/kr/combined_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/kr/logger.h"
#include "internal/platform/platform.h"
#include "internal/timestampPrefixWriter/model.h"

namespace kr {
namespace {
// One destination of the combined sink: notes each call in the shared
// journal and answers with the scripted count and error.
struct Destination : ConsoleWriter {
  Destination(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}
  base::WriteResult WriteBeside(std::string_view block, bool inLog) override {
    journal.push_back(name + (inLog ? "" : " (not in log)") + ":" + std::string(block));
    if (!failure.empty()) return {taken.value_or(0), base::Error(failure)};
    return {taken.value_or(block.size()), {}};
  }
  std::string name;
  std::vector<std::string>& journal;
  std::optional<std::size_t> taken;  // the count to report; none: the whole block
  std::string failure;
};

TEST(CombinedWriter, FileFirstThenConsoleAndNeitherFailureSilencesTheOther) {
  const struct {
    const char* name;
    std::optional<std::size_t> consoleTaken;
    std::string consoleFailure;
    std::optional<std::size_t> fileTaken;
    std::string fileFailure;
    std::size_t wantN;
    std::string wantErr;
    const char* wantConsole;  // what the console heard of the file
  } cases[] = {
      {"both take it", {}, "", {}, "", 5, "", "console:line\n"},
      {"console fails", 2, "write /dev/stdout: Broken pipe", {}, "", 2, "write /dev/stdout: Broken pipe",
       "console:line\n"},
      {"console short", 3, "", {}, "", 3, "short write", "console:line\n"},
      // The log file's faults are its own: the child's output goes on, and
      // the console learns the line is not in the file.
      {"file fails", {}, "", 0, "can't open new logfile: denied", 5, "", "console (not in log):line\n"},
      {"file short", {}, "", 4, "", 5, "", "console (not in log):line\n"},
      {"both fail: the console's error wins", 1, "console gone", 0, "disk full", 1, "console gone",
       "console (not in log):line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    Destination console("console", journal), file("file", journal);
    console.taken = c.consoleTaken;
    console.failure = c.consoleFailure;
    file.taken = c.fileTaken;
    file.failure = c.fileFailure;
    CombinedWriter sink(console, file);

    const auto [n, err] = sink.Write("line\n");
    EXPECT_EQ(c.wantN, n);
    EXPECT_EQ(c.wantErr, err.Text());
    EXPECT_EQ((std::vector<std::string>{"file:line\n", c.wantConsole}), journal);
  }
}

// The log file telling of itself while it takes a block (it failed, or
// began anew): the console shows that after the block, once.
TEST(CombinedWriter, WhatTheFileTellsOfItselfFollowsTheBlockOnTheConsole) {
  std::vector<std::string> journal;
  Destination console("console", journal);
  struct TellingFile : base::Writer {
    CombinedWriter* sink = nullptr;
    base::WriteResult Write(std::string_view block) override {
      sink->ShowAfterBlock("told of " + std::string(block));
      return {0, base::Error("disk full")};
    }
  } file;
  CombinedWriter sink(console, file);
  file.sink = &sink;
  EXPECT_FALSE(sink.Write("first\n").err);
  console.failure = "console gone";
  EXPECT_EQ("console gone", sink.Write("second\n").err.Text()) << "the notice leaves the block's result alone";
  EXPECT_EQ((std::vector<std::string>{"console (not in log):first\n", "console:told of first\n",
                                      "console (not in log):second\n", "console:told of second\n"}),
            journal);
}

// A destination that serialises its writes, as standard output and the log
// file do, and keeps each block apart.
struct LockedRecorder : ConsoleWriter {
  base::WriteResult WriteBeside(std::string_view block, bool) override {
    std::lock_guard lock(mu);
    blocks.emplace_back(block);
    return {block.size(), {}};
  }
  std::mutex mu;
  std::vector<std::string> blocks;
};

constexpr int kLinesPerWriter = 3000;
constexpr int kMessagesPerThread = 1000;

// Feeds "<tag> <i>\n" lines in chunks of changing size, so lines are split
// across calls the way pipe reads split them.
void feed(timestampPrefixWriter::Model& writer, const std::string& tag) {
  std::string stream;
  for (int i = 0; i < kLinesPerWriter; ++i) stream += tag + " " + std::to_string(i) + "\n";
  std::size_t at = 0;
  for (std::size_t size = 1; at < stream.size(); size = size % 97 + 13) {
    writer.Write(std::string_view(stream).substr(at, size));
    at += size;
  }
}

// Writes "<tag> <i>\n" lines whole, a few to a call, for a writer that two
// threads share.
void feedWholeLines(timestampPrefixWriter::Model& writer, const std::string& tag) {
  for (int i = 0; i < kLinesPerWriter;) {
    std::string block;
    for (int k = i % 7 + 1; k > 0 && i < kLinesPerWriter; --k, ++i) block += tag + " " + std::to_string(i) + "\n";
    writer.Write(block);
  }
}

// Splits one destination's blocks into lines and checks that no block mixes
// sources, that a logger block is one line, and that each source's numbers
// run 0, 1, 2, ... without gap or repeat.
void checkDestination(const std::vector<std::string>& blocks, const std::vector<std::string>& sources,
                      int perSource) {
  std::map<std::string, int> next;
  for (const auto& block : blocks) {
    ASSERT_FALSE(block.empty());
    ASSERT_EQ('\n', block.back());
    std::string blockSource;
    int lines = 0;
    for (std::size_t start = 0; start < block.size(); ++lines) {
      const std::size_t end = block.find('\n', start);
      const std::string line = block.substr(start, end - start);
      start = end + 1;
      // "2025-10-27 06:18:45 [OUT] out 17" or "2025/10/27 06:18:45 [KORVALEN] log-a 3"
      ASSERT_GT(line.size(), 20u) << line;
      const std::string body = line.substr(20);
      const std::size_t space = body.rfind(' ');
      const std::string source = body.substr(0, space);
      ASSERT_NE(sources.end(), std::find(sources.begin(), sources.end(), source)) << line;
      const bool fromLogger = source.rfind("[KORVALEN]", 0) == 0;
      ASSERT_EQ(fromLogger ? "2025/10/27 06:18:45" : "2025-10-27 06:18:45", line.substr(0, 19)) << line;
      if (blockSource.empty()) blockSource = source;
      ASSERT_EQ(blockSource, source) << "a block mixes two writers";
      ASSERT_EQ(next[source]++, std::stoi(body.substr(space + 1))) << line;
    }
    if (blockSource.rfind("[KORVALEN]", 0) == 0) {
      ASSERT_EQ(1, lines);
    }
  }
  for (const auto& source : sources) EXPECT_EQ(perSource, next[source]) << source;
}

TEST(OutputSide, ConcurrentWritersNeverTearOrReorderTheirBlocks) {
  LockedRecorder console, file;
  CombinedWriter sink(console, file);
  const auto moment = platform::FromLocal({2025, 10, 27, 6, 18, 45, 0});
  const auto now = [moment] { return moment; };
  auto out = timestampPrefixWriter::New(sink, "[OUT] ", now);
  auto err = timestampPrefixWriter::New(sink, "[ERROR] ", now);
  Logger logger(sink, now);

  std::vector<std::thread> threads;
  // One copying task per stream, as in a run, with lines split across calls;
  // and a writer shared by two threads, which only its lock keeps apart.
  threads.emplace_back([&] { feed(*out, "out"); });
  threads.emplace_back([&] { feedWholeLines(*err, "err-1"); });
  threads.emplace_back([&] { feedWholeLines(*err, "err-2"); });
  for (const char* tag : {"log-a", "log-b"}) {
    threads.emplace_back([&logger, tag] {
      for (int i = 0; i < kMessagesPerThread; ++i) logger.Printf("%s %d", {tag, std::to_string(i)});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(out->Flush());  // every line was ended: nothing is held
  EXPECT_FALSE(err->Flush());

  // Line writers and logger write different amounts; check each in turn.
  for (auto* destination : {&console, &file}) {
    SCOPED_TRACE(destination == &console ? "console" : "file");
    std::vector<std::string> writerBlocks, loggerBlocks;
    for (const auto& block : destination->blocks) {
      (block.find("[KORVALEN]") != std::string::npos ? loggerBlocks : writerBlocks).push_back(block);
    }
    checkDestination(writerBlocks, {"[OUT] out", "[ERROR] err-1", "[ERROR] err-2"}, kLinesPerWriter);
    checkDestination(loggerBlocks, {"[KORVALEN] log-a", "[KORVALEN] log-b"}, kMessagesPerThread);
  }
  // Both destinations got the same blocks, if not necessarily in the same order.
  auto consoleBlocks = console.blocks, fileBlocks = file.blocks;
  std::sort(consoleBlocks.begin(), consoleBlocks.end());
  std::sort(fileBlocks.begin(), fileBlocks.end());
  EXPECT_EQ(consoleBlocks, fileBlocks);
}
}  // namespace
}  // namespace kr
