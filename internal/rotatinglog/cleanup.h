#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/rotatinglog/backup_name.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog {
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A backup file as the clean-up sees it: its name in the log directory and
// the moment its name carries.
struct Backup {
  std::string name;
  std::chrono::system_clock::time_point time;
};

// The backups among a directory's entries, newest first. Only plain files
// count: directories, links (of whatever name, pointing wherever) and names
// that are not exactly a backup's are left out, so nothing else in the
// directory is ever touched.
std::vector<Backup> selectBackups(const std::vector<platform::DirectoryEntry>& entries,
                                  const NameParts& parts, bool local);

// What one run does, each list newest first.
struct CleanupPlan {
  std::vector<std::string> removeByCount;
  std::vector<std::string> removeByAge;
  std::vector<std::string> compress;
};

struct Retention {
  std::int64_t maxBackups = 0;  // at or below 0: no count limit
  std::int64_t maxAgeDays = 0;  // at or below 0: no age limit
  bool compress = false;
};

// Decides a run over `newestFirst`. The count rule keeps the newest
// maxBackups backups, a backup and its ".gz" twin counting as one; the age
// rule drops what lies before now minus maxAgeDays (a file exactly at the
// cut-off stays); whatever is left uncompressed is compressed. `spared`
// (and its ".gz" twin) is never removed: the backup a rotation has just
// made, which files with later-looking names must not push out.
CleanupPlan planCleanup(const std::vector<Backup>& newestFirst, const Retention& retention,
                        std::chrono::system_clock::time_point now, const std::string& spared = {});

// The background clean-up task of one log writer. It holds a slot for one
// request: a request while one waits is dropped, a request during a run
// brings one more run after it. Requests only touch the slot, so a write
// never waits for listing, removal or compression. Every error of a run is
// dropped. The task's thread starts with a request and ends once no request
// waits: rotations are rare, and an idle supervisor should not hold a thread
// for them.
class Cleaner {
 public:
  Cleaner(NameParts parts, bool local, Retention retention, std::shared_ptr<FileSystem> files,
          Clock now);
  // Lets a run in progress finish, drops a waiting request, joins the thread.
  ~Cleaner();
  Cleaner(const Cleaner&) = delete;
  Cleaner& operator=(const Cleaner&) = delete;

  void Request();
  // The limits of the runs that begin from now on.
  void SetRetention(Retention retention);
  // Names the backup a rotation is making: from now on no run removes it.
  void Spare(const std::string& name);
  // Blocks until no request waits and no run is in progress.
  void WaitIdle();

 private:
  void loop();
  void runOnce();

  const NameParts parts;
  const bool local;
  const std::shared_ptr<FileSystem> files;
  const Clock now;

  std::mutex mu;  // guards the slot and the thread handle, never held during a run
  std::condition_variable changed;
  bool pending = false;
  bool running = false;
  bool stopping = false;
  bool carried = false;  // a thread is there and looks at the slot before it ends
  std::string spared;    // the newest backup the writer made, never removed
  Retention retention;   // guarded by mu
  std::thread worker;    // the current thread, or the last one, which has ended or is ending
};
}  // namespace rotatinglog
