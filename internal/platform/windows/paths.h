#pragma once
#include <string>

#include "internal/base/error.h"

// Full paths as the service manager and the rights check need them.
namespace platform::win {

// The absolute, normalised form of `path`, relative to the current directory.
base::Result<std::wstring> FullPath(const std::wstring& path);

// The full path of this program's own executable.
base::Result<std::wstring> ProgramPath();

}  // namespace platform::win
