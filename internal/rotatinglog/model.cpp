#include "internal/rotatinglog/model.h"

#include <algorithm>
#include <limits>
#include <string>

#include "internal/base/format.h"
#include "internal/rotatinglog/cleanup.h"
#include "internal/rotatinglog/set_aside.h"

namespace rotatinglog {
namespace {
constexpr std::string_view kMsgWriteTooLong = "write length %d exceeds maximum file size %d";
constexpr std::string_view kMsgStatFailed = "error getting log file info: %s";
constexpr std::string_view kMsgMakeDirectoriesFailed = "can't make directories for new logfile: %s";
constexpr std::string_view kMsgRenameFailed = "can't rename log file: %s";
constexpr std::string_view kMsgCreateFailed = "can't open new logfile: %s";
constexpr std::string_view kMsgShortWrite = "short write";

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kDefaultMegabytes = 100;
constexpr std::uint32_t kNewFileMode = 0600;
// How often a write looks whether the active file is still there: once a
// second costs the output path nothing, and a deleted log is back soon enough.
constexpr std::chrono::seconds kLookEvery{1};

base::Error wrap(std::string_view format, const base::Error& err) {
  return base::Error(base::Format(format, {err.Text()}));
}

// Lines begun in `bytes`: each line feed ends one, and text after the last
// one is a line of its own.
std::int64_t linesIn(std::string_view bytes) {
  const auto feeds = std::count(bytes.begin(), bytes.end(), '\n');
  return feeds + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
}

// What is left of the line that the first `written` bytes of `bytes` cut,
// its line feed included; empty when they end at a line's end.
std::string_view restOfCutLine(std::string_view bytes, std::size_t written) {
  if (written == 0 || bytes[written - 1] == '\n') return {};
  const auto end = bytes.find('\n', written);
  return bytes.substr(written, end == std::string_view::npos ? std::string_view::npos : end + 1 - written);
}

// A size too large for 64 bits is as good as no limit; a negative one
// refuses every block.
std::int64_t maxBytesOf(std::int64_t megabytes) {
  if (megabytes == 0) megabytes = kDefaultMegabytes;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (megabytes > kMax / kMegabyte) return kMax;
  if (megabytes < -(kMax / kMegabyte)) return -kMax;
  return megabytes * kMegabyte;
}
}  // namespace

Logger::Logger(const Settings& settings, Seams seams, SteadyClock steadyNow)
    : filename(settings.filename),
      parts(splitName(settings.filename)),
      maxBytes(maxBytesOf(settings.maxSizeMB)),
      local(settings.localTime),
      files(seams.files ? std::move(seams.files) : std::make_shared<FileSystem>()),
      now(seams.now ? std::move(seams.now) : [] { return std::chrono::system_clock::now(); }),
      steadyNow(steadyNow ? std::move(steadyNow) : SteadyClock(platform::CoarseMonotonic)),
      lastLook(this->steadyNow()),
      cleaner(std::make_unique<Cleaner>(
          parts, local, Retention{settings.maxBackups, settings.maxAgeDays, settings.compress},
          files, now)) {}

Logger::~Logger() = default;

std::unique_ptr<Logger> New(Settings settings, Seams seams, SteadyClock steadyNow) {
  return std::unique_ptr<Logger>(new Logger(settings, std::move(seams), std::move(steadyNow)));
}

void Logger::SetReopenNotice(std::function<std::string()> notice) {
  std::lock_guard lock(mu);
  reopenNotice = std::move(notice);
}

void Logger::SetSetAsideNotice(std::function<std::string(const std::string& backup)> notice) {
  std::lock_guard lock(mu);
  setAsideNotice = std::move(notice);
}

void Logger::SetFaultNotices(FaultNotices notices) {
  std::lock_guard lock(mu);
  faultNotices = std::move(notices);
}

void Logger::SetLimits(std::int64_t maxSizeMB, Retention retention) {
  {
    std::lock_guard lock(mu);
    maxBytes = maxBytesOf(maxSizeMB);
  }
  cleaner->SetRetention(retention);
}

base::WriteResult Logger::Write(std::string_view block) {
  std::lock_guard lock(mu);
  auto result = writeBlock(block);
  if (result.err) noteFailure(block, result.n, result.err);
  return result;
}

// The first failure of a spell is told at once; every line that did not get
// in whole is counted, the one cut short only if it is given up.
void Logger::noteFailure(std::string_view block, std::size_t written, const base::Error& err) {
  if (!failing) {
    failing = err;
    if (faultNotices.failedLine && faultNotices.show) faultNotices.show(faultNotices.failedLine(err));
  }
  const std::string_view unwritten = block.substr(written);
  missedLines += linesIn(unwritten.substr(restOfCutLine(block, written).size()));
}

base::WriteResult Logger::writeBlock(std::string_view block) {
  const auto length = static_cast<std::int64_t>(block.size());
  if (length > maxBytes) {
    return {0, base::Error(base::Format(kMsgWriteTooLong,
                                        {std::to_string(length), std::to_string(maxBytes)}))};
  }
  const bool due = lookDue();
  if (file && due && !file->IsStillAt(filename)) {
    // Ours only: whatever was written stays in the file that went away.
    file->Close();
    file.reset();
    lost = true;
    // A line cut in the file that went away cannot be completed there.
    if (!tornRest.empty()) {
      tornRest.clear();
      ++missedLines;
    }
  }
  if (!file) {
    if (auto err = lost ? reopen(length, due) : openExisting(length); err) return {0, err};
  }
  if (!setAsideAs.empty()) writeSetAsideNotice();
  // The cut line is completed in the file that holds its start.
  if (!tornRest.empty()) {
    if (auto err = writeOut(std::string(tornRest))) return {0, err};
  }
  if (failing) {
    if (auto err = writeRecoveryNotice(length)) return {0, err};
  } else if (size > maxBytes - length) {
    // Both sides stay within range: length <= maxBytes was checked above.
    if (auto err = rotate()) return {0, err};
  }
  auto [n, err] = file->Write(block);
  size += static_cast<std::int64_t>(n);
  tornRest = restOfCutLine(block, n);
  if (!err && n < block.size()) err = base::Error(std::string(kMsgShortWrite));
  return {n, err};
}

// Ends a spell of failed writes: the count goes in first, rotating first so
// that it and the block that follows share a file.
base::Error Logger::writeRecoveryNotice(std::int64_t length) {
  const std::string notice = faultNotices.recoveredLine ? faultNotices.recoveredLine(missedLines, failing) : "";
  const auto both = std::min(maxBytes, length + static_cast<std::int64_t>(notice.size()));
  if (size > maxBytes - both) {
    if (auto err = rotate()) return err;
  }
  if (!notice.empty()) {
    if (auto err = writeOut(notice)) return err;
    if (faultNotices.show) faultNotices.show(notice);
  }
  failing = {};
  missedLines = 0;
  return {};
}

// Told once, in the new file that took the foreign one's place; a notice
// that cannot be written is not worth the line it came with.
void Logger::writeSetAsideNotice() {
  const std::string notice = setAsideNotice ? setAsideNotice(setAsideAs) : std::string();
  setAsideAs.clear();
  if (!notice.empty()) writeOut(notice);
}

// Writes bytes that are not the caller's block, keeping the count of the
// file's size and what is left of a line they cut.
base::Error Logger::writeOut(std::string_view bytes) {
  auto [n, err] = file->Write(bytes);
  size += static_cast<std::int64_t>(n);
  if (n == bytes.size()) {
    tornRest.clear();
    return {};
  }
  if (n > 0) tornRest = restOfCutLine(bytes, n);
  return err ? err : base::Error(std::string(kMsgShortWrite));
}

void Logger::WaitForCleanup() { cleaner->WaitIdle(); }

bool Logger::lookDue() {
  const auto moment = steadyNow();
  if (moment - lastLook < kLookEvery) return false;
  lastLook = moment;
  return true;
}

// After the file went away, a vanished folder would fail every line: it is
// tried once a second, and lines in between fail with the last reason. The
// notice goes in first, so the new file says why it began.
base::Error Logger::reopen(std::int64_t length, bool due) {
  if (lostErr && !due) return lostErr;
  lostErr = openExisting(length);
  if (lostErr) return lostErr;
  lost = false;
  const std::string notice = reopenNotice ? reopenNotice() : std::string();
  if (notice.empty()) return {};
  const auto both = std::min(maxBytes, length + static_cast<std::int64_t>(notice.size()));
  if (size > maxBytes - both) {
    if (auto err = rotate()) return err;
  }
  // A notice that cannot be written is not worth the line it came with.
  writeOut(notice);
  return {};
}

// At opening a file already at the limit less this block rotates (>=), while
// a running writer fills it to exactly the limit (>): a start never continues
// a file that the first line would fill to the brim.
base::Error Logger::openExisting(std::int64_t length) {
  cleaner->Request();
  auto [info, err] = files->Stat(filename);
  if (err) return wrap(kMsgStatFailed, err);
  if (!info) return makeNewFile(true);
  // Someone put a link where the log belongs: korvalen, often root, must not
  // write through it, nor move it aside and carry on as if nothing happened.
  if (info->isLink) return platform::LinkInPlaceError(filename);
  // Whoever else made the file, can write to it or holds a second name of
  // it could rewrite every line: it goes aside, and the line that says so
  // starts the new file. That others may read our own is the operator's choice.
  if (!info->ownNoOneElseWrites) {
    if (auto err = makeNewFile(true)) return err;
    // Set aside, it is a backup like any other, which a run that listed the
    // folder before the rename has not seen.
    cleaner->Request();
    return {};
  }
  if (info->size >= maxBytes - length) return rotate();
  auto [opened, openErr] = files->OpenAppend(filename);
  if (openErr) return makeNewFile(true);
  file = std::move(opened);
  size = info->size;
  return {};
}

base::Error Logger::rotate() {
  if (file) {
    // Closed even when closing fails: the handle is spent either way.
    auto closing = std::move(file);
    if (auto err = closing->Close()) return err;
  }
  if (auto err = makeNewFile(false)) return err;
  cleaner->Request();
  return {};
}

// `opening`: no file of ours was open, so one in the active file's place
// that is not our own private file was put there by someone else.
base::Error Logger::makeNewFile(bool opening) {
  if (!parts.directory.empty()) {
    if (auto err = files->MakeDirectories(parts.directory)) {
      return wrap(kMsgMakeDirectoriesFailed, err);
    }
  }
  std::uint32_t mode = kNewFileMode;
  auto [info, statErr] = files->Stat(filename);
  // Without knowing whether an old file is there, creating would risk
  // emptying it; better to refuse the write.
  if (statErr) return wrap(kMsgRenameFailed, statErr);
  if (info) {
    if (info->isLink) return platform::LinkInPlaceError(filename);
    // The mode the operator gave our own file lasts (0400, 0640 for a log
    // group); that of a file someone else made, or may write, is never taken over.
    if (info->ownNoOneElseWrites && info->mode != 0) mode = info->mode;
    auto [backup, nameErr] = FreeBackupName(*files, parts, now(), local);
    if (nameErr) return wrap(kMsgRenameFailed, nameErr);
    // Before the rename, so that no clean-up run sees the backup unspared.
    cleaner->Spare(backup);
    if (auto err = files->Rename(filename, joinPath(parts.directory, backup))) return wrap(kMsgRenameFailed, err);
    if (opening && !info->ownNoOneElseWrites) setAsideAs = backup;
  }
  auto [created, err] = files->Create(filename, mode);
  if (err) return wrap(kMsgCreateFailed, err);
  file = std::move(created);
  size = 0;
  return {};
}

}  // namespace rotatinglog
