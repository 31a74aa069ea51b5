#include "internal/rotatinglog/cleanup.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "internal/rotatinglog/gzip.h"

namespace rotatinglog {
namespace {
// Beyond this many days (some 270 years) the cut-off lies before any backup
// this program can have written; skipping the rule keeps the subtraction
// inside the range of the nanosecond clock.
constexpr std::int64_t kAgeWithoutEffectDays = 100'000;

std::string withoutGz(const std::string& name) {
  return name.ends_with(".gz") ? name.substr(0, name.size() - 3) : name;
}
}  // namespace

std::vector<Backup> selectBackups(const std::vector<platform::DirectoryEntry>& entries,
                                  const NameParts& parts, bool local) {
  std::vector<Backup> backups;
  for (const auto& entry : entries) {
    if (!entry.isRegular) continue;
    if (auto time = parseBackupName(parts, entry.name, local)) {
      backups.push_back({entry.name, *time});
    }
  }
  // Names break ties only so that runs are repeatable.
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    return a.time != b.time ? a.time > b.time : a.name < b.name;
  });
  return backups;
}

CleanupPlan planCleanup(const std::vector<Backup>& newestFirst, const Retention& retention,
                        std::chrono::system_clock::time_point now, const std::string& spared) {
  const auto isSpared = [&](const Backup& backup) { return !spared.empty() && withoutGz(backup.name) == spared; };
  CleanupPlan plan;
  std::vector<const Backup*> kept;
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(retention.maxBackups, 0));
  if (retention.maxBackups > 0 && newestFirst.size() > limit) {
    std::set<std::string> seen;
    for (const auto& backup : newestFirst) {
      seen.insert(withoutGz(backup.name));
      if (seen.size() > limit && !isSpared(backup)) plan.removeByCount.push_back(backup.name);
      else kept.push_back(&backup);
    }
  } else {
    for (const auto& backup : newestFirst) kept.push_back(&backup);
  }
  if (retention.maxAgeDays > 0 && retention.maxAgeDays < kAgeWithoutEffectDays) {
    const auto cutoff = now - std::chrono::hours(24) * retention.maxAgeDays;
    std::vector<const Backup*> young;
    for (const Backup* backup : kept) {
      if (backup->time < cutoff && !isSpared(*backup)) plan.removeByAge.push_back(backup->name);
      else young.push_back(backup);
    }
    kept = std::move(young);
  }
  if (retention.compress) {
    for (const Backup* backup : kept) {
      if (!backup->name.ends_with(".gz")) plan.compress.push_back(backup->name);
    }
  }
  return plan;
}

Cleaner::Cleaner(NameParts parts, bool local, Retention retention,
                 std::shared_ptr<FileSystem> files, Clock now)
    : parts(std::move(parts)),
      local(local),
      files(std::move(files)),
      now(std::move(now)),
      retention(retention) {}

Cleaner::~Cleaner() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  changed.notify_all();
  if (worker.joinable()) worker.join();
}

void Cleaner::Request() {
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    if (!carried) {
      // The last thread let go of the slot under this lock and takes it no
      // more, so joining it here cannot wait on us.
      if (worker.joinable()) worker.join();
      try {
        worker = std::thread([this] { loop(); });
      } catch (const std::system_error&) {
        return;  // no thread, no clean-up; the next request tries again
      }
      carried = true;
    }
    pending = true;
  }
  changed.notify_all();
}

void Cleaner::Spare(const std::string& name) {
  std::lock_guard lock(mu);
  spared = name;
}

void Cleaner::WaitIdle() {
  std::unique_lock lock(mu);
  changed.wait(lock, [&] { return stopping || (!pending && !running); });
}

void Cleaner::loop() {
  std::unique_lock lock(mu);
  while (pending && !stopping) {
    pending = false;
    running = true;
    lock.unlock();
    runOnce();
    lock.lock();
    running = false;
    changed.notify_all();
  }
  carried = false;
}

void Cleaner::SetRetention(Retention newRetention) {
  std::lock_guard lock(mu);
  retention = newRetention;
}

void Cleaner::runOnce() {
  Retention retention;
  {
    std::lock_guard lock(mu);
    retention = this->retention;
  }
  if (retention.maxBackups == 0 && retention.maxAgeDays == 0 && !retention.compress) return;
  auto [entries, err] = files->ListDirectory(parts.directory.empty() ? "." : parts.directory);
  if (err) return;
  // Read after the listing: the writer spares a backup before renaming it
  // into place, so one the listing found is spared by now. Read before it, a
  // rotation in between would leave its backup to this run's count.
  std::string keep;
  {
    std::lock_guard lock(mu);
    keep = spared;
  }
  const auto plan = planCleanup(selectBackups(entries, parts, local), retention, now(), keep);
  for (const auto& name : plan.removeByCount) files->Remove(joinPath(parts.directory, name));
  for (const auto& name : plan.removeByAge) files->Remove(joinPath(parts.directory, name));
  for (const auto& name : plan.compress) compressFile(*files, joinPath(parts.directory, name));
}
}  // namespace rotatinglog
