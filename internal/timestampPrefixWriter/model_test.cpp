#include "internal/timestampPrefixWriter/model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/platform.h"

namespace timestampPrefixWriter {
namespace {
using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at(int year, int month, int day, int hour, int minute, int second,
                            int millisecond = 0) {
  return platform::FromLocal({year, month, day, hour, minute, second, millisecond});
}

// Keeps every block it is given; fails them all with `failure` when set.
struct RecordingSink : base::Writer {
  base::WriteResult Write(std::string_view block) override {
    blocks.emplace_back(block);
    if (!failure.empty()) return {0, base::Error(failure)};
    return {block.size(), {}};
  }
  std::vector<std::string> blocks;
  std::string failure;
};

// Hands out the scripted moments one per read, then repeats the last one.
struct ScriptedClock {
  system_clock::time_point operator()() {
    ++reads;
    const auto moment = moments[next];
    if (next + 1 < moments.size()) ++next;
    return moment;
  }
  std::vector<system_clock::time_point> moments;
  std::size_t next = 0;
  int reads = 0;
};

const auto kNow = at(2025, 10, 27, 6, 18, 45, 123);
constexpr std::string_view kStamp = "2025-10-27 06:18:45 [OUT] ";

struct Fixture {
  RecordingSink sink;
  std::unique_ptr<Model> writer = New(sink, "[OUT] ", [] { return kNow; });
};

// The texts of the lines in all blocks, each checked for the fixed stamp and
// prefix of Fixture.
std::vector<std::string> lineTexts(const std::vector<std::string>& blocks) {
  std::vector<std::string> texts;
  for (const auto& block : blocks) {
    std::size_t start = 0;
    while (start < block.size()) {
      const std::size_t end = block.find('\n', start);
      EXPECT_NE(std::string::npos, end) << "block does not end with a line feed";
      if (end == std::string::npos) break;
      const std::string line = block.substr(start, end - start);
      EXPECT_EQ(kStamp, line.substr(0, kStamp.size()));
      texts.push_back(line.substr(kStamp.size()));
      start = end + 1;
    }
  }
  return texts;
}

// The blocks that a Flush of the fixture's writer hands to the sink.
std::vector<std::string> flush(Fixture& f) {
  f.sink.blocks.clear();
  EXPECT_FALSE(f.writer->Flush());
  return f.sink.blocks;
}

// What flush() gives when `held` was the buffer: nothing, or one line.
std::vector<std::string> flushedLines(const std::string& held) {
  if (held.empty()) return {};
  return {"2025-10-27 06:18:45.123 [OUT] " + held + "\n"};
}

TEST(LineWriterWrite, OneCallGivesAtMostOneBlockOfStampedLines) {
  const std::string s(kStamp);
  const struct {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"Server started\n", {s + "Server started\n"}},
      {"one\ntwo\nthree\n", {s + "one\n" + s + "two\n" + s + "three\n"}},
      {"\n", {s + "\n"}},
      {"\r\n", {s + "\n"}},
      {"text\r\n", {s + "text\n"}},
      {"text\r\r\n", {s + "text\r\n"}},
      {"a\rb\n", {s + "a\rb\n"}},
      {"\rtext\n", {s + "\rtext\n"}},
      // Bytes pass untouched: no encoding is assumed, a NUL is a byte like any other.
      {"Запуск 🛑 \xff\0!\n"s, {s + "Запуск 🛑 \xff\0!\n"s}},
      {"done\nheld", {s + "done\n"}},
      {"held", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Fixture f;
    const auto [n, err] = f.writer->Write(c.input);
    EXPECT_EQ(c.input.size(), n);
    EXPECT_FALSE(err);
    EXPECT_EQ(c.want, f.sink.blocks);
  }
}

TEST(LineWriterWrite, LineSpreadOverCallsIsStampedWhenItEnds) {
  ScriptedClock clock{{at(2025, 10, 27, 6, 18, 45), at(2025, 10, 27, 6, 18, 50)}};
  RecordingSink sink;
  auto writer = New(sink, "[OUT] ", std::ref(clock));

  EXPECT_EQ(1u, writer->Write("a").n);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(0, clock.reads);  // nothing complete, so no stamp was needed
  clock.next = 1;
  EXPECT_EQ(2u, writer->Write("b\n").n);
  EXPECT_EQ(std::vector<std::string>{"2025-10-27 06:18:50 [OUT] ab\n"}, sink.blocks);
}

TEST(LineWriterWrite, CarriageReturnHeldAtTheEndOfACallStillPairsWithTheLineFeed) {
  const struct {
    std::vector<std::string> calls;
    std::string want;
  } cases[] = {
      {{"text\r", "\n"}, "text"},
      {{"\r", "\n"}, ""},
      {{"text\r", "\r\n"}, "text\r"},
      {{"te", "xt\r\n"}, "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    for (const auto& call : c.calls) f.writer->Write(call);
    EXPECT_EQ(std::vector<std::string>{c.want}, lineTexts(f.sink.blocks));
  }
}

// The clock is read once per call that completes a line, and all its lines
// share that moment; the stamp follows the moments across a second, over
// midnight into the new year, and back. A call that completes no line does
// not read it.
TEST(LineWriterWrite, ClockIsReadOncePerCallAndTheStampFollowsIt) {
  ScriptedClock clock{{at(2025, 12, 31, 23, 59, 59, 100), at(2025, 12, 31, 23, 59, 59, 900),
                       at(2026, 1, 1, 0, 0, 0, 5), at(2026, 1, 1, 0, 0, 1),
                       at(2025, 12, 31, 23, 59, 59, 999)}};
  RecordingSink sink;
  auto writer = New(sink, "[ERROR] ", std::ref(clock));
  const struct {
    const char* block;
    int reads;  // in all, after the call
    const char* want;  // the sink's block; none when empty
  } calls[] = {
      {"1\n2\n3\n", 1,
       "2025-12-31 23:59:59 [ERROR] 1\n2025-12-31 23:59:59 [ERROR] 2\n2025-12-31 23:59:59 [ERROR] 3\n"},
      {"held", 1, ""},
      {" tail\n4\n", 2, "2025-12-31 23:59:59 [ERROR] held tail\n2025-12-31 23:59:59 [ERROR] 4\n"},
      {"5\n", 3, "2026-01-01 00:00:00 [ERROR] 5\n"},
      {"6\n7\n", 4, "2026-01-01 00:00:01 [ERROR] 6\n2026-01-01 00:00:01 [ERROR] 7\n"},
      {"8\n", 5, "2025-12-31 23:59:59 [ERROR] 8\n"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.block);
    sink.blocks.clear();
    writer->Write(c.block);
    EXPECT_EQ(c.reads, clock.reads);
    const std::vector<std::string> want = *c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{};
    EXPECT_EQ(want, sink.blocks);
  }
}

TEST(LineWriterFlush, WritesTheHeldTailUnchangedWithMilliseconds) {
  // 7.9 ms into the second: the milliseconds are cut off, never rounded up.
  ScriptedClock clock{{at(2025, 1, 2, 3, 4, 5, 7) + std::chrono::microseconds(900)}};
  RecordingSink sink;
  auto writer = New(sink, "[OUT] ", std::ref(clock));

  EXPECT_FALSE(writer->Flush());  // nothing held: nothing written
  EXPECT_TRUE(sink.blocks.empty());

  writer->Write("no line feed\r");
  EXPECT_FALSE(writer->Flush());
  EXPECT_EQ(std::vector<std::string>{"2025-01-02 03:04:05.007 [OUT] no line feed\r\n"}, sink.blocks);

  EXPECT_FALSE(writer->Flush());  // the buffer was emptied
  EXPECT_EQ(1u, sink.blocks.size());
}

TEST(LineWriterLimit, OverLongLinesAreCutIntoPiecesAndNothingAroundThemIsLost) {
  const std::string x65535(65535, 'x');
  const std::string y200k(200000, 'y');
  const std::string y65535(65535, 'y');
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> wantLines;
    std::string wantHeld;  // what a Flush afterwards writes; empty: nothing
  } cases[] = {
      {"longest whole line", "a\n" + x65535 + "\nb\n", {"a", x65535, "b"}, ""},
      {"one byte too long", "a\n" + x65535 + "z\nb\n", {"a", x65535, "z", "b"}, ""},
      // The CR is one of the line's bytes, so it is what tips the line over.
      {"too long only with its CR", x65535 + "\r\nb\n", {x65535, "", "b"}, ""},
      {"many pieces", "before\n" + y200k + "\nafter\n",
       {"before", y65535, y65535, y65535, std::string(3395, 'y'), "after"}, ""},
      {"longest held tail", "a\n" + x65535, {"a"}, x65535},
      {"tail one byte too long", "a\n" + x65535 + "z", {"a", x65535}, "z"},
      {"huge tail", "a\n" + y200k, {"a", y65535, y65535, y65535}, std::string(3395, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto [n, err] = f.writer->Write(c.input);
    EXPECT_EQ(c.input.size(), n);
    EXPECT_FALSE(err);
    EXPECT_EQ(c.wantLines.empty() ? 0u : 1u, f.sink.blocks.size());
    EXPECT_EQ(c.wantLines, lineTexts(f.sink.blocks));
    EXPECT_EQ(flushedLines(c.wantHeld), flush(f));
  }
}

TEST(LineWriterLimit, LongLineArrivingInPipeSizedChunksIsCutTheSameWay) {
  const std::string line = std::string(100000, 'q') + "\r\n";
  const std::string input = "first\n" + line + "last\n";
  Fixture f;
  for (std::size_t at = 0; at < input.size(); at += 32768) f.writer->Write(input.substr(at, 32768));
  EXPECT_EQ((std::vector<std::string>{"first", std::string(65535, 'q'), std::string(34465, 'q'), "last"}),
            lineTexts(f.sink.blocks));
}

TEST(LineWriterLimit, HeldTailIsCutWhenTheNextCallCarriesItPastTheLimit) {
  const struct {
    const char* name;
    std::string held;
    std::string next;
    std::vector<std::string> wantLines;
    std::string wantHeld;
  } cases[] = {
      {"line feed fits exactly", std::string(65535, 'h'), "\nn\n", {std::string(65535, 'h'), "n"}, ""},
      {"one byte too many", std::string(65535, 'h'), "n\n", {std::string(65535, 'h'), "n"}, ""},
      {"crosses inside the block", std::string(65000, 'h'), std::string(600, 'n'),
       {std::string(65000, 'h') + std::string(535, 'n')}, std::string(65, 'n')},
      {"tail stays below the limit", std::string(65000, 'h'), std::string(535, 'n'), {},
       std::string(65000, 'h') + std::string(535, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.writer->Write(c.held);
    ASSERT_TRUE(f.sink.blocks.empty());
    f.writer->Write(c.next);
    EXPECT_EQ(c.wantLines, lineTexts(f.sink.blocks));
    EXPECT_EQ(flushedLines(c.wantHeld), flush(f));
  }
}

TEST(LineWriterSink, FailureIsReturnedWithTheFullCountAndTheTailIsKept) {
  RecordingSink sink;
  sink.failure = "disk full";
  auto writer = New(sink, "[OUT] ", [] { return kNow; });

  const auto [n, err] = writer->Write("one\ntwo\nthr");
  EXPECT_EQ(11u, n);
  EXPECT_EQ("disk full", err.Text());
  ASSERT_EQ(1u, sink.blocks.size());  // one sink write per call, not per line

  // The lines handed to the failing sink are not retried; the tail is.
  const auto second = writer->Write("ee\n");
  EXPECT_EQ(3u, second.n);
  EXPECT_EQ("disk full", second.err.Text());
  EXPECT_EQ((std::vector<std::string>{std::string(kStamp) + "one\n" + std::string(kStamp) + "two\n",
                                      std::string(kStamp) + "three\n"}),
            sink.blocks);

  writer->Write("four");
  EXPECT_EQ("disk full", writer->Flush().Text());
  EXPECT_EQ("2025-10-27 06:18:45.123 [OUT] four\n", sink.blocks.back());
  sink.blocks.clear();
  EXPECT_FALSE(writer->Flush());  // emptied although the sink refused it
  EXPECT_TRUE(sink.blocks.empty());
}
// Records every line the transform sees and brackets its result, so the
// tests show what was cut before it ran and what it made of each piece.
struct BracketingTransform {
  std::vector<std::string>* seen;
  std::string operator()(std::string_view line) const {
    seen->emplace_back(line);
    return "<" + std::string(line) + ">";
  }
};

TEST(LineWriterTransform, RunsOnEachLineAfterItIsCut) {
  RecordingSink sink;
  std::vector<std::string> seen;
  auto writer = New(sink, "[OUT] ", [] { return kNow; }, BracketingTransform{&seen});
  writer->Write("one\r\ntw");
  writer->Write("o\n" + std::string(65536, 'x') + "\nheld\r");
  EXPECT_EQ((std::vector<std::string>{"<one>", "<two>", "<" + std::string(65535, 'x') + ">", "<x>"}),
            lineTexts(sink.blocks));
  // The limit counts the child's bytes: the transform sees the cut pieces.
  EXPECT_EQ((std::vector<std::string>{"one", "two", std::string(65535, 'x'), "x"}), seen);

  sink.blocks.clear();
  EXPECT_FALSE(writer->Flush());
  ASSERT_EQ(1u, sink.blocks.size());
  EXPECT_EQ("<held\r>\n", sink.blocks[0].substr(sink.blocks[0].find(' ', 24) + 1));
}

}  // namespace
}  // namespace timestampPrefixWriter
