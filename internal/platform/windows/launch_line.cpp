/*
 * Turns a found program into the application and command line to start it with, branching on
 * whether it is a batch file; errors come back wrapped with the program's name or path.
 */
#include "internal/platform/windows/launch_line.h"

#include <windows.h>

#include "internal/base/format.h"
#include "internal/platform/windows/cmdline.h"
#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// Not %ComSpec%: the shell that reads the line must be the one these
// quoting rules are written for.
base::Result<std::string> systemShell() {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  // On success n leaves out the terminating null; for a short buffer it is the size needed, so
  // folder holds no path then.
  if (n == 0 || n >= MAX_PATH) return {"", CallError("GetSystemDirectory", ::GetLastError())};
  return {Narrow(std::wstring_view(folder, n)) + "\\cmd.exe", {}};
}
}  // namespace

base::Result<LaunchLine> ComposeLaunchLine(const std::string& application, const std::string& program,
                                           const std::vector<std::string>& args) {
  if (!IsBatchFile(application)) {
    // The child sees the configured name as argv[0], not the path found for it.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return {{application, ComposeCommandLine(argv)}, {}};
  }
  auto [line, lineErr] = ComposeBatchCommandLine(application, args);
  if (lineErr) return {{}, lineErr.Wrap("exec: " + base::Quote(program))};
  auto [shell, shellErr] = systemShell();
  if (shellErr) return {{}, shellErr.Wrap("fork/exec " + application)};
  // The batch file itself is named only inside line.
  return {{shell, line}, {}};
}

}  // namespace platform::win
