// A command's copying tasks read each stream to its end even when the line
// writer fails, so a problem of the log never reaches the child.
#include <gtest/gtest.h>

#include <atomic>

#include "internal/kr/command.h"
#include "internal/platform/platform_test_helpers.h"

namespace kr {
namespace {
using platform_test::ChildRequest;

// Fails every write, counting what it was offered.
class FailingWriter : public base::Writer {
 public:
  base::WriteResult Write(std::string_view block) override {
    offered += block.size();
    return {0, base::Error("log gone")};
  }
  std::atomic<std::size_t> offered{0};
};

// Far more than a pipe holds, so a child whose reader stopped would block or
// (on POSIX) die of SIGPIPE.
constexpr int kLines = 50'000;
std::size_t printedBytes() {
  std::size_t total = 0;
  for (int i = 0; i < kLines; ++i) total += std::string("line ").size() + std::to_string(i).size() + 1;
  return total;
}

TEST(CommandCopy, FailingWriterNeverCutsTheChildOff) {
  const struct {
    const char* exit;
    std::optional<std::uint32_t> wantStatus;
    const char* wantErr;  // the copy error, unless the exit error outranks it
  } cases[] = {{"exit:0", std::nullopt, "log gone"}, {"exit:3", 3u, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    FailingWriter out, err;
    auto [command, startErr] = Command::Start(
        ChildRequest({"lines:" + std::to_string(kLines) + ":line", "err:oops\\n", c.exit}), out, err, {}, std::nullopt);
    ASSERT_FALSE(startErr) << startErr.Text();
    const CommandEnd end = command->Wait();
    EXPECT_EQ(c.wantStatus, end.exitStatus);
    EXPECT_EQ(c.wantErr, end.err.Text());
    EXPECT_EQ(printedBytes(), out.offered.load());
    EXPECT_EQ(5u, err.offered.load());
  }
}
}  // namespace
}  // namespace kr
