#pragma once
#include <string>

#include "internal/base/error.h"

// The rights a service's own account needs on the files it runs over, added
// to what the files already grant.
namespace platform::win {

// Modify on the configuration's folder, passed on to what is made in it (the
// log, the lock, the state file); read on the configuration; read and
// execute on the program.
enum class Grant { ModifyFolder, Read, ReadExecute };

// The descriptor `sddl` (its DACL) with `sid` allowed what `grant` means,
// merged with what `sid` already had, in the system's order; the DACL's
// protection from inheritance kept. An error for SDDL the system cannot read.
base::Result<std::string> GrantedSddl(const std::string& sddl, const std::string& sid, Grant grant);

// The DACL of the file or folder at `path`, as SDDL.
base::Result<std::string> DaclSddl(const std::string& path);

// Sets the DACL of `path` to the one in `sddl`, protected or not as it says.
base::Error SetDaclSddl(const std::string& path, const std::string& sddl);

}  // namespace platform::win
