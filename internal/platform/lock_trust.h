#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/platform/private_file.h"

// Whether a request from outside (-restart, -reload, -signal) may act on the
// process a lock file names. The file's text is only a claim: whoever can
// write a file in the folder can name any process in it. A request believes
// the claim only when the file is korvalen's own private one and the system
// itself says the named process holds the lock. The rules are plain data
// work, so both build and are tested on every system.
namespace platform {

// What the POSIX side learns of a lock file and the process it names.
struct PosixLockFacts {
  PosixFileFacts file;                          // from fstat of the open lock file; `self` unused
  std::int64_t named = 0;                       // the process id the file names
  std::optional<std::int64_t> holder;           // who holds the file's flock, by the system's lock list
  std::optional<std::uint32_t> holderAccount;   // the named process's effective user id
};

// A private regular file of one name, held by the very process it names,
// which runs as the file's owner. So a request never reaches a process of
// an account other than the one that made and holds the file, whoever asks.
bool TrustsLock(const PosixLockFacts& facts);

// The id of the process holding an exclusive flock on the file of `inode`
// on the device `major:minor`, from the text of /proc/locks. No value when
// the list names none, or several.
std::optional<std::int64_t> FlockHolder(std::string_view procLocks, std::uint32_t major, std::uint32_t minor,
                                        std::uint64_t inode);

// The effective user id from the text of /proc/PID/status.
std::optional<std::uint32_t> EffectiveUid(std::string_view procStatus);

// What the Windows side learns of a lock file and the korvalen it names.
struct WindowsLockFacts {
  WindowsFileFacts asCaller;   // the file's facts with the caller's own token as `self` and `account`
  std::string holderAccount;   // the named process's account (its token's user); empty when unknown
  std::int64_t named = 0;      // the process id the file names
  bool service = false;        // the file names a service to ask
  std::int64_t servicePid = 0; // that service's process, by the service manager
};

// The file is korvalen's own private one (its owner and DACL admit no one
// but SYSTEM, the Administrators and the caller's or the named process's
// account), and a named service runs in the very process the file names.
bool TrustsLock(const WindowsLockFacts& facts);

}  // namespace platform
