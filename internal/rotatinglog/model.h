#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/writer.h"
#include "internal/platform/platform.h"
#include "internal/rotatinglog/backup_name.h"
#include "internal/rotatinglog/cleanup.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog {

// How the log file rotates; the limits may change later (SetLimits).
struct Settings {
  std::string filename = "korvalen.log";
  std::int64_t maxSizeMB = 0;   // megabytes of 1,048,576 bytes; 0 means 100, below 0 refuses all
  std::int64_t maxBackups = 0;  // at or below 0: keep any number
  std::int64_t maxAgeDays = 0;  // days of 24 hours; at or below 0: keep any age
  bool compress = false;        // gzip the backups
  bool localTime = true;        // backup names in local time, else UTC
};

// What tests replace; an empty field takes the real thing.
struct Seams {
  std::shared_ptr<FileSystem> files;                             // default: the platform's files
  std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
};

// What the writer has to say about a spell of failed writes. Each is called
// under the writer's lock and must not write to it; an empty one is skipped.
struct FaultNotices {
  // The line that tells of the first failed write of a spell and its reason.
  std::function<std::string(const base::Error& why)> failedLine;
  // The line that goes into the file first once a write succeeds again: the
  // count of lines that did not get in whole, and the spell's first reason.
  std::function<std::string(std::int64_t lines, const base::Error& why)> recoveredLine;
  // Shows a line elsewhere (the console): the failure at once, the recovery
  // once it is in the file.
  std::function<void(std::string_view line)> show;
};

// Monotonic time since some fixed point.
using SteadyClock = std::function<std::chrono::nanoseconds()>;

// The log file writer: appends each block to the active file, and when a
// block would carry the file past the maximum size, first renames the file to
// a dated backup ("korvalen-2025-10-27T06-18-45.123.log") and starts a new
// one. A background task removes backups beyond the count or age limits and
// compresses the rest if asked. Writes come from several threads and are
// serialised by one lock, which also covers opening and rotation; the
// clean-up task never takes it. The file opens with the first write and
// stays open for the writer's life, unless someone else deletes it or renames
// it away: a write at least a second after the last look finds that out, and
// a new file is opened the same way as the first (a folder that is gone is
// tried again once a second).
// A write cut short (a full disk) never leaves a torn line behind: the rest
// of the cut line goes in before anything else once writes succeed again.
// Lines that failed are counted for the notices above.
class Logger : public base::Writer {
 public:
  ~Logger() override;

  // Writes the whole block to the active file in one call, rotating first if
  // needed; a block is never split between two files. A block longer than
  // the maximum size is refused. Opening and rotation errors come back with
  // a count of 0, and the next write starts again from opening. The count
  // is of the block's bytes; bytes that complete an earlier cut line or
  // carry a notice are not in it.
  base::WriteResult Write(std::string_view block) override;

  // Blocks until the clean-up task is idle: no request waiting and no run in
  // progress. Writing never needs this; tests use it to see the files settle.
  void WaitForCleanup();

  // `notice` is called under the writer's lock when the active file had
  // gone (deleted, or renamed away by someone else) and a new one has just
  // been opened; the text it returns is written first into the new file. It
  // must not write to this writer. Set before the first write.
  void SetReopenNotice(std::function<std::string()> notice);
  // `notice` is called under the writer's lock when opening found, in place
  // of the active file, one that someone else could have planted or can
  // still write to (another account's, writable by others, of a second name,
  // a FIFO; see platform::FileInfo::ownNoOneElseWrites) and moved it aside
  // under `backup`, a backup's file name; the text it returns is written
  // first into the new file. Such a file is never appended to. It must not
  // write to this writer. Set before the first write.
  void SetSetAsideNotice(std::function<std::string(const std::string& backup)> notice);
  // Set before the first write.
  void SetFaultNotices(FaultNotices notices);
  // New limits from the next write on (the size) and the next clean-up on
  // (the backups' count, age and compression), as a reloaded configuration
  // gives them; the same forms as in Settings.
  void SetLimits(std::int64_t maxSizeMB, Retention retention);

 private:
  friend std::unique_ptr<Logger> New(Settings settings, Seams seams, SteadyClock steadyNow);
  Logger(const Settings& settings, Seams seams, SteadyClock steadyNow);

  base::WriteResult writeBlock(std::string_view block);
  base::Error writeOut(std::string_view bytes);
  base::Error writeRecoveryNotice(std::int64_t length);
  void noteFailure(std::string_view block, std::size_t written, const base::Error& err);
  bool lookDue();
  base::Error reopen(std::int64_t length, bool due);
  base::Error openExisting(std::int64_t length);
  base::Error rotate();
  base::Error makeNewFile(bool opening);
  void writeSetAsideNotice();

  const std::string filename;
  const NameParts parts;
  std::int64_t maxBytes;  // guarded by mu
  const bool local;
  const std::shared_ptr<FileSystem> files;
  const std::function<std::chrono::system_clock::time_point()> now;
  const SteadyClock steadyNow;
  std::function<std::string()> reopenNotice;
  std::function<std::string(const std::string& backup)> setAsideNotice;
  FaultNotices faultNotices;

  std::mutex mu;                        // held for each whole write
  std::unique_ptr<platform::File> file;  // the active file; none until the first write
  std::int64_t size = 0;                // at opening from the disk, then counted, never re-read
  std::chrono::nanoseconds lastLook;    // when the file was last looked for on disk
  bool lost = false;                    // the active file went away and no new one is open yet
  base::Error lostErr;                  // why the last attempt to open a new one failed
  std::string setAsideAs;                // the backup a foreign active file went to, until told
  std::string tornRest;                 // the rest of the line a failed write cut, line feed included
  base::Error failing;                  // the first reason of the spell of failed writes, if one lasts
  std::int64_t missedLines = 0;         // lines of the spell that did not get in whole
  std::unique_ptr<Cleaner> cleaner;
};

// Makes the writer; nothing is opened or started until the first write.
// `steadyNow` times the looks for a file that went away; tests hand in
// their own, everyone else takes the platform's coarse monotonic clock,
// which costs a write next to nothing.
std::unique_ptr<Logger> New(Settings settings, Seams seams = {}, SteadyClock steadyNow = {});
}  // namespace rotatinglog
