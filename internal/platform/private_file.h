#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Whether a file in the log folder is korvalen's own, so that it may be
// written to or locked. The lock must be private: whoever else may open it
// can hold it. The log must be one that nobody else could have planted or
// can still write to: whoever made it, can write to it or holds a second name
// of it could rewrite its lines; that others may read it is the operator's
// choice (0640 for a log group). Either is replaced otherwise. The rules are
// plain data work, so both build and are tested on every system.
namespace platform {

// What the POSIX side knows of a file from lstat or fstat.
struct PosixFileFacts {
  bool regular = false;       // a plain file: no link, directory, FIFO or device
  std::uint32_t owner = 0;    // st_uid
  std::uint32_t self = 0;     // the effective user id korvalen runs as
  std::uint32_t mode = 0;     // st_mode's permission bits
  std::uint64_t links = 0;    // st_nlink
};

// A plain file of korvalen's own account, with no access for group or
// others and one name.
bool IsOwnPrivateFile(const PosixFileFacts& facts);

// A plain file of korvalen's own account with one name, that group and
// others may at most read.
bool IsOwnFileNoOneElseWrites(const PosixFileFacts& facts);

// What the Windows side knows of a file: its owner and its DACL in SDDL, as
// the system writes them ("S-1-5-18"; "D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-...)").
struct WindowsFileFacts {
  bool regular = false;
  std::string owner;    // the owner's SID
  std::string self;     // the owner that korvalen gives what it creates (its token's owner)
  std::string account;  // the account korvalen runs as (its token's user), which may differ
  // Empty when the file has none, which admits everyone. Rights are letters
  // ("FA", "FRFX") or a number ("0x1200a9").
  std::string dacl;
  std::uint32_t links = 0;
};

// A plain file that korvalen owns (as `self` or as its account: Windows
// gives new files the token's owner, Wine the account), with one name, whose DACL
// lets in no one but SYSTEM, the Administrators, the owner and korvalen's
// account (an entry that denies, or that only passes on to files below, is
// no access).
bool IsOwnPrivateFile(const WindowsFileFacts& facts);

// A plain file with one name, owned by korvalen (as above) or by the
// Administrators, whose DACL lets no one but those named above write to it,
// delete it or change its rights or owner; anyone may read it. An entry
// whose rights cannot be read counts as one that lets its trustee write.
bool IsOwnFileNoOneElseWrites(const WindowsFileFacts& facts);

}  // namespace platform
