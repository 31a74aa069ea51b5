/*
 * Checks the naming of backups in both directions: how a file name splits and joins, what text a
 * moment yields, and which names are read back as a moment. The tables hold one case per row, and
 * SCOPED_TRACE names the row in a failure. The last test ties writer and reader together, in local
 * time and in UTC.
 */
#include "internal/rotatinglog/backup_name.h"

#include <gtest/gtest.h>

#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

TEST(SplitName, DirectoryPrefixAndExtension) {
  const struct {
    std::string filename, directory, prefix, extension;
  } cases[] = {
      {"korvalen.log", "", "korvalen", ".log"},
      {"logs/korvalen.log", "logs", "korvalen", ".log"},
      {"a.d/b/korvalen", "a.d/b", "korvalen", ""},  // a dot in a directory is no extension
      {"/korvalen.log", "/", "korvalen", ".log"},
      {"x/korvalen.tar.log", "x", "korvalen.tar", ".log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const NameParts parts = splitName(c.filename);
    EXPECT_EQ(c.directory, parts.directory);
    EXPECT_EQ(c.prefix, parts.prefix);
    EXPECT_EQ(c.extension, parts.extension);
  }
  // The three shapes a directory from splitName can have: empty, plain, and a root that already
  // ends in its separator.
  EXPECT_EQ("korvalen-x.log", joinPath("", "korvalen-x.log"));
  EXPECT_EQ("logs/korvalen-x.log", joinPath("logs", "korvalen-x.log"));
  EXPECT_EQ("/korvalen-x.log", joinPath("/", "korvalen-x.log"));
}

// The extra 999 microseconds would make .124 of .123 if the time were rounded. In the last row
// rounding up would carry through every field, into 2025-01-01T00-00-00.000.
TEST(BackupName, LocalTimeWithMillisecondsCutOff) {
  const NameParts parts = splitName("korvalen.log");
  const struct {
    TimePoint moment;
    std::string want;
  } cases[] = {
      {localTime(2025, 10, 27, 6, 18, 45, 123) + std::chrono::microseconds(999),
       "korvalen-2025-10-27T06-18-45.123.log"},
      {localTime(2025, 1, 2, 3, 4, 5, 6), "korvalen-2025-01-02T03-04-05.006.log"},
      {localTime(2024, 12, 31, 23, 59, 59, 999) + std::chrono::nanoseconds(999'999),
       "korvalen-2024-12-31T23-59-59.999.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, backupName(parts, c.moment, true));
  }
}

TEST(ParseBackupName, OnlyExactBackupNames) {
  const NameParts parts = splitName("logs/korvalen.log");
  // All four accepted names below spell this one moment; neither the one-digit hour nor ".gz" may
  // change it.
  const TimePoint moment = localTime(2025, 6, 14, 9, 5, 7, 80);
  // Most refused rows differ from a good name in one spot, so each points at one check. With
  // "korvalen--2025" the prefix and its hyphen match, and the second hyphen then stands where the
  // year must begin. The name ending in ".080.gz" loses its ".gz" and lacks ".log".
  const struct {
    std::string name;
    bool backup;
  } cases[] = {
      {"korvalen-2025-06-14T09-05-07.080.log", true},
      {"korvalen-2025-06-14T09-05-07.080.log.gz", true},
      {"korvalen-2025-06-14T9-05-07.080.log", true},  // one-digit hour
      {"korvalen-2025-06-14T9-05-07.080.log.gz", true},
      {"korvalen-old.log", false},
      {"korvalen.log", false},
      {"korvalen-2025-06-14T09-05-07.080.log.bak", false},
      {"korvalen-2025-06-14T09-05-07.080.gz", false},
      {"korvalen-2025-06-14T09-05-07.080.log.gz.gz", false},
      {"korvalen-2025-06-14T09-05-07.08.log", false},     // milliseconds need three digits
      {"korvalen-2025-06-14T09-05-07.0800.log", false},
      {"korvalen-2025-06-14T09-05-07.log", false},
      {"korvalen-2025-06-14T009-05-07.080.log", false},
      {"korvalen-2025-6-14T09-05-07.080.log", false},    // only the hour may be short
      {"korvalen-2025-06-14 09-05-07.080.log", false},
      {"korvalen-2025-06-14T09:05:07.080.log", false},
      {"korvalen-x2025-06-14T09-05-07.080.log", false},
      {"other-2025-06-14T09-05-07.080.log", false},
      {"korvalen2025-06-14T09-05-07.080.log", false},
      {"korvalen-2025-13-14T09-05-07.080.log", false},  // no month 13
      {"korvalen-2025-02-29T09-05-07.080.log", false},  // 2025 is no leap year
      {"korvalen-2025-06-31T09-05-07.080.log", false},
      {"korvalen-2025-06-00T09-05-07.080.log", false},
      {"korvalen-2025-06-14T24-05-07.080.log", false},
      {"korvalen-2025-06-14T09-60-07.080.log", false},
      {"korvalen-2025-06-14T09-05-60.080.log", false},
      {"korvalen-2025-06-14T09-05-07.080.log ", false},
      {"korvalen--2025-06-14T09-05-07.080.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseBackupName(parts, c.name, true);
    // ASSERT ends the whole test at the first wrong verdict, so later rows are not tried; a wrong
    // moment below only records a failure and goes on.
    ASSERT_EQ(c.backup, parsed.has_value());
    if (parsed) {
      EXPECT_EQ(moment, *parsed);
    }
  }
  // The leap day that the table refuses for 2025 exists in 2024.
  EXPECT_TRUE(parseBackupName(parts, "korvalen-2024-02-29T00-00-00.000.log", true));
}

TEST(ParseBackupName, ReadsBackWhatWasWritten) {
  const NameParts parts = splitName("korvalen.log");
  for (const bool local : {true, false}) {
    // Whole milliseconds, because the name keeps nothing finer: with a microsecond more the moment
    // read back would differ.
    const TimePoint moment = localTime(2025, 3, 9, 17, 45, 1, 999);
    // `local` goes to both calls; mixing the two would shift the result by the zone's offset from
    // UTC.
    const auto parsed = parseBackupName(parts, backupName(parts, moment, local), local);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(moment, *parsed);
  }
}
}  // namespace
}  // namespace rotatinglog
