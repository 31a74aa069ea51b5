/*
 * Runs a table of lock file texts through ReadLockNotes and compares each field of the result,
 * covering both line endings, an unended last line and first lines that give no usable id.
 */
#include "internal/platform/lock_notes.h"

#include <gtest/gtest.h>

namespace {
TEST(LockNotes, ReadsTheIdAndTheNotes) {
  const struct {
    const char* content;
    bool found;
    std::int64_t pid;
    bool stopping;
    const char* service;
    // The default lets rows without this note leave the column out.
    bool refusesEvents = false;
  } cases[] = {
      {"1234\n", true, 1234, false, ""},
      {"1234\r\n", true, 1234, false, ""},
      {"1234\nstopping\n", true, 1234, true, ""},
      {"77\r\nservice kv-web\r\nstopping\r\n", true, 77, true, "kv-web"},
      {"1234", true, 1234, false, ""},
      {"1234\r\nno-events\r\n", true, 1234, false, "", true},
      {"", false, 0, false, ""},
      {"\nstopping\n", false, 0, false, ""},
      {"0\n", false, 0, false, ""},
      {"-5\n", false, 0, false, ""},
      {"12ab\n", false, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto holder = platform::ReadLockNotes(c.content);
    ASSERT_EQ(c.found, holder.has_value());
    // A refused text has no holder to dereference, so its remaining columns go unused.
    if (!holder) continue;
    EXPECT_EQ(c.pid, holder->pid);
    EXPECT_EQ(c.stopping, holder->stopping);
    EXPECT_EQ(c.service, holder->service);
    EXPECT_EQ(c.refusesEvents, holder->refusesEvents);
  }
}
}  // namespace
