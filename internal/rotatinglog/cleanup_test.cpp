/*
 * Checks the clean-up at three levels: planCleanup over hand-made lists, a real writer over a
 * scratch directory, and a Cleaner on its own with its first listing held. The clock stands still
 * at kNow, so each backup's age is exact to the millisecond. The disk tests prepare files first,
 * then start a writer whose first write triggers a run, wait for that run, and only then compare
 * the directory. Failures of compressFile are tested by calling it directly, because a run drops
 * its errors.
 */
#include "internal/rotatinglog/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "internal/rotatinglog/gzip.h"
#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;
using std::chrono::milliseconds;
using Names = std::vector<std::string>;

// The dated names further down are chosen against this moment: 2025-06-14T12-00-00.000 is exactly
// 24 hours earlier, the cut-off for an age limit of one day.
const TimePoint kNow = localTime(2025, 6, 15, 12, 0, 0, 0);

// Backups given newest first as name and age in minutes.
std::vector<Backup> backups(std::initializer_list<std::pair<std::string, int>> list) {
  std::vector<Backup> out;
  for (const auto& [name, minutes] : list) out.push_back({name, kNow - std::chrono::minutes(minutes)});
  return out;
}

// The limit counts distinct names without ".gz". In the third case a and a.gz make one, b makes
// two, and c.gz makes three, which is past the limit of 2; c adds no new name, but the count is
// still three, so it goes as well.
TEST(PlanCleanup, CountRuleTreatsTwinsAsOne) {
  const struct {
    const char* what;
    std::vector<Backup> list;
    std::int64_t maxBackups;
    Names removed;
  } cases[] = {
      {"seven plain, keep five",
       backups({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}}), 5,
       {"f", "g"}},
      {"five with two twins",
       backups({{"a.gz", 1}, {"a", 1}, {"b", 2}, {"c", 3}, {"d.gz", 4}, {"d", 4}, {"e", 5}}), 5,
       {}},
      {"twin past the limit goes with its backup",
       backups({{"a", 1}, {"a.gz", 1}, {"b", 2}, {"c.gz", 3}, {"c", 3}}), 2, {"c.gz", "c"}},
      {"no limit", backups({{"a", 1}, {"b", 2}}), 0, {}},
      {"negative is no limit", backups({{"a", 1}, {"b", 2}}), -3, {}},
      {"exactly the count", backups({{"a", 1}, {"b", 2}}), 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = planCleanup(c.list, {c.maxBackups, 0, false}, kNow);
    EXPECT_EQ(c.removed, plan.removeByCount);
    EXPECT_TRUE(plan.removeByAge.empty());
    EXPECT_TRUE(plan.compress.empty());
  }
}

// With a count limit of 3, new, at-cutoff and the older pair fill the places and oldest goes by
// count. It is past the age limit too, yet appears in one list only, since the age rule sees just
// what the count rule kept. The older pair lies 1 ms before the cut-off and goes by age, which
// leaves two names to compress.
TEST(PlanCleanup, AgeRuleAndCompressionTakeWhatIsLeft) {
  const auto dayAgo = kNow - std::chrono::hours(24);
  const std::vector<Backup> list = {
      {"new", kNow}, {"at-cutoff", dayAgo}, {"older.gz", dayAgo - milliseconds(1)},
      {"older", dayAgo - milliseconds(1)}, {"oldest", dayAgo - std::chrono::hours(1)}};
  auto plan = planCleanup(list, {3, 1, true}, kNow);
  EXPECT_EQ(Names{"oldest"}, plan.removeByCount);
  EXPECT_EQ((Names{"older.gz", "older"}), plan.removeByAge);
  EXPECT_EQ((Names{"new", "at-cutoff"}), plan.compress);

  // With both limits off everything is kept. Only older.gz is passed over, by its ending; older is
  // still listed although its twin exists.
  plan = planCleanup(list, {0, 0, true}, kNow);
  EXPECT_EQ((Names{"new", "at-cutoff", "older", "oldest"}), plan.compress);

  // Ages past the clock's range remove nothing rather than overflow.
  plan = planCleanup(list, {0, std::numeric_limits<std::int64_t>::max(), false}, kNow);
  EXPECT_TRUE(plan.removeByAge.empty());
}

// A writer over a directory of prepared files; its first write opens the
// log and so sends the clean-up request.
struct CleanupFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{kNow};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();

  // Each call builds a writer and destroys it on return, while files and its counters live on in
  // the fixture. The wait has to come before a test looks at the directory, as the run happens on
  // another thread.
  void runWith(std::int64_t maxBackups, std::int64_t maxAgeDays, bool compress) {
    auto writer = New({dir / "korvalen.log", 1, maxBackups, maxAgeDays, compress},
                      {files, clock.Function()});
    ASSERT_FALSE(writer->Write("go\n").err);
    writer->WaitForCleanup();
  }
  // The content carries the name, so a test can tell later whether a file was altered or swapped.
  void make(const Names& names) {
    for (const auto& name : names) writeFile(dir / name, "content of " + name);
  }
  // Directory order is unspecified, hence the sort. Expected lists must be in byte order too: '-'
  // comes before '.', so korvalen.log stands last.
  Names names() const {
    Names found;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(CleanupFixture, CountRuleOnDisk) {
  make({"korvalen-2025-06-15T11-00-00.000.log", "korvalen-2025-06-15T10-00-00.000.log.gz",
        "korvalen-2025-06-15T10-00-00.000.log", "korvalen-2025-06-15T9-00-00.000.log",
        "korvalen-2025-06-14T11-00-00.000.log.gz"});
  // The 11:00 backup is the first kept and the 10:00 pair the second. The file with the one-digit
  // hour, T9, is expected to go, so the name parser has to accept it as a backup.
  runWith(2, 0, false);
  EXPECT_EQ((Names{"korvalen-2025-06-15T10-00-00.000.log", "korvalen-2025-06-15T10-00-00.000.log.gz",
                   "korvalen-2025-06-15T11-00-00.000.log", "korvalen.log"}),
            names());
}

TEST_F(CleanupFixture, AgeRuleKeepsExactlyTheCutoff) {
  make({"korvalen-2025-06-14T12-00-00.000.log", "korvalen-2025-06-14T11-59-59.999.log",
        "korvalen-2025-06-14T11-59-59.999.log.gz", "korvalen-2025-05-01T00-00-00.000.log"});
  runWith(0, 1, false);
  EXPECT_EQ((Names{"korvalen-2025-06-14T12-00-00.000.log", "korvalen.log"}), names());
}

TEST_F(CleanupFixture, EverythingOffNeverListsTheDirectory) {
  make({"korvalen-2020-01-01T00-00-00.000.log"});
  runWith(0, 0, false);
  runWith(-1, -1, false);
  // The counter covers both runs. A run returns before listing only when the limits are exactly 0;
  // with -1 it lists, but planCleanup applies neither limit.
  EXPECT_EQ(1, files->lists.load());  // only the second, with negative limits
  EXPECT_EQ((Names{"korvalen-2020-01-01T00-00-00.000.log", "korvalen.log"}), names());
}

// Names that merely look like backups, and a directory with a backup's
// name, survive the strictest settings.
TEST_F(CleanupFixture, NonBackupsAreNeverTouched) {
  const Names strangers = {"korvalen-old.log", "korvalen-2020-13-01T00-00-00.000.log",
                           "korvalen-2020-01-01T00-00-00.000.log.bak", "other-2020-01-01T00-00-00.000.log",
                           "korvalen-2020-01-01T00-00-00.000.txt"};
  make(strangers);
  // This name is a valid one and old enough to go, so only the check for regular files keeps the
  // directory.
  fs::create_directory(dir.path / "korvalen-2020-01-01T00-00-00.000.log");
  make({"korvalen-2020-01-01T00-00-00.001.log", "korvalen-2025-06-15T11-00-00.000.log"});
  // The 11:00 backup takes the single place and is compressed; the 2020 file ending in .001 is
  // second and goes by count.
  runWith(1, 1, true);
  Names want = strangers;
  want.push_back("korvalen-2020-01-01T00-00-00.000.log");
  want.push_back("korvalen-2025-06-15T11-00-00.000.log.gz");
  want.push_back("korvalen.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, names());
  EXPECT_TRUE(fs::is_directory(dir.path / "korvalen-2020-01-01T00-00-00.000.log"));
  for (const auto& name : strangers) EXPECT_EQ("content of " + name, readFile(dir / name));
}

// A stopped earlier run may have left a partial stream: it is replaced.
TEST_F(CleanupFixture, CompressionRoundTripsAndRemovesTheBackup) {
  const std::string older = "korvalen-2025-06-15T10-00-00.000.log";
  const std::string newer = "korvalen-2025-06-15T11-00-00.000.log";
  // The run of 'z' alone is longer than three of the compressor's 64 KiB buffers, so the stream is
  // built over several reads.
  const std::string content = noise(300'000, 1) + std::string(200'000, 'z');
  writeFile(dir / older, content);
  writeFile(dir / (older + ".gz.partial"), "partial garbage");
  writeFile(dir / newer, "short\n");
  writeFile(dir / "korvalen.log", "");  // appended to, so the only files created are the .gz
  // Read before the run, which removes the original.
  const auto mode = platform::Stat(dir / older).value->mode;
  runWith(0, 0, true);
  EXPECT_EQ((Names{older + ".gz", newer + ".gz", "korvalen.log"}), names());
  const std::string packed = readFile(dir / (older + ".gz"));
  ASSERT_GE(packed.size(), 10u);
  EXPECT_EQ("\x1f\x8b\x08", packed.substr(0, 3));  // gzip magic and deflate
  EXPECT_EQ(content, gunzip(packed));
  EXPECT_EQ("short\n", gunzip(readFile(dir / (newer + ".gz"))));
  // Compression goes newest first, so the last file created belongs to the older backup.
  EXPECT_EQ(mode, files->lastCreateMode.load());
}

TEST_F(CleanupFixture, CompressionFailuresKeepTheBackup) {
  const std::string backup = dir / "korvalen-2025-06-15T11-00-00.000.log";
  const std::string content = noise(400'000, 2);
  const struct {
    // A pointer to member lets each row pick the operation that fails.
    HookedFiles::Hook HookedFiles::*hook;  // fails on failOn
    std::string failOn;
    int failingWrite;  // of the compressed file, counting from 1; 0: none
    std::string want;
  } cases[] = {
      {&HookedFiles::onOpenRead, backup, 0, "failed to open log file: boom"},
      {&HookedFiles::onStat, backup, 0, "failed to stat log file: boom"},
      {&HookedFiles::onCreate, backup + ".gz.partial", 0, "failed to open compressed log file: boom"},
      {nullptr, "", 2, "failed to compress log file: write: disk full"},
      {&HookedFiles::onRename, backup + ".gz.partial", 0, "failed to compress log file: boom"},
      {&HookedFiles::onRemove, backup, 0, "failed to compress log file: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    writeFile(backup, content);
    HookedFiles faulty;
    // Only the named path fails. In the onRemove row the finished ".gz" must still be removable,
    // or it would be left beside the backup.
    if (c.hook) faulty.*c.hook = [&](const std::string& path) {
      return path == c.failOn ? base::Error("boom") : base::Error();
    };
    if (c.failingWrite) faulty.wrapCreated = [&](const std::string&, auto file) {
      return std::make_unique<FailingFile>(std::move(file), c.failingWrite, "write: disk full");
    };
    EXPECT_EQ(c.want, compressFile(faulty, backup).Text());
    EXPECT_FALSE(fs::exists(backup + ".gz"));
    EXPECT_FALSE(fs::exists(backup + ".gz.partial"));
    EXPECT_EQ(content, readFile(backup));
  }
}

// One request runs; a request during the run brings exactly one more run,
// however many arrive.
TEST(Cleaner, SlotHoldsOneRequest) {
  ScratchDir dir;
  auto files = std::make_shared<HookedFiles>();
  Gate firstList;
  std::atomic<bool> held{false};
  files->onList = [&](const std::string&) {
    // Only the first listing stops at the gate; later runs pass straight through.
    if (!held.exchange(true)) firstList.Pass();
    return base::Error();
  };
  Cleaner cleaner(splitName(dir / "korvalen.log"), true, {5, 0, false}, files,
                  [] { return kNow; });
  cleaner.Request();
  ASSERT_TRUE(firstList.WaitArrival());
  // The first run has already cleared the slot and is held, so these three requests set the same
  // flag: one run plus one more gives the 2 expected below.
  for (int i = 0; i < 3; ++i) cleaner.Request();
  firstList.Open();
  cleaner.WaitIdle();
  EXPECT_EQ(2, files->lists.load());
  cleaner.Request();
  cleaner.WaitIdle();
  EXPECT_EQ(3, files->lists.load());
}
}  // namespace
}  // namespace rotatinglog
