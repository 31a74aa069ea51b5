/*
 * Asks Windows for full paths, retrying with a larger buffer until the result and its terminator
 * fit; a failed call returns an empty path with the error.
 */
#include "internal/platform/windows/paths.h"

#include <windows.h>

#include "internal/platform/windows/common.h"

namespace platform::win {

base::Result<std::wstring> FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {L"", CallError("GetFullPathName", ::GetLastError())};
    if (n < full.size()) {
      full.resize(n);
      return {full, {}};
    }
    // Here n is the size needed, terminator included.
    full.resize(n);
  }
}

base::Result<std::wstring> ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {L"", CallError("GetModuleFileName", ::GetLastError())};
    if (n < path.size()) {
      path.resize(n);
      return {path, {}};
    }
    // A truncated result reports only the buffer size, so the buffer doubles: 260, 520, 1040.
    path.resize(path.size() * 2);
  }
}

}  // namespace platform::win
