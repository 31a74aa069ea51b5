#pragma once
#include <string>
#include <vector>

#include "internal/base/error.h"

// Who may change a file or folder, read from its security descriptor: what a
// service running as LocalSystem must know of the files it runs over.
// Windows only; the descriptor is a SECURITY_DESCRIPTOR, kept as void* so
// this header needs no <windows.h>.
namespace platform::win {

// The accounts, as SID strings ("S-1-5-11"), that `descriptor` lets write or
// append to the object, delete it, change its permissions or take it over,
// other than SYSTEM, Administrators, TrustedInstaller and the SIDs in
// `trusted`; each once, in the order of their entries. Generic rights count
// as what they mean for files; inherited entries count like direct ones;
// inherit-only entries and the CREATOR OWNER and CREATOR GROUP placeholders
// grant nothing on the object itself; a deny entry before an allow for the
// same account (or for Everyone) takes its rights away. A folder's rights
// also count deleting what is inside it. No DACL at all lets Everyone in.
std::vector<std::string> UntrustedWriters(const void* descriptor, bool directory,
                                          const std::vector<std::string>& trusted);

// UntrustedWriters for the file or folder at `path`, read from the system.
base::Result<std::vector<std::string>> UntrustedWritersOf(const std::string& path, bool directory,
                                                         const std::vector<std::string>& trusted);

// The string form of a SID ("S-1-5-18"); empty for one that is not valid.
std::string SidString(void* sid);

// "NAME (SID)" for an account the system can name, the SID alone otherwise.
std::string AccountName(const std::string& sid);

}  // namespace platform::win
