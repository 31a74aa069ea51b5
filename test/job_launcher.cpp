// A child step for the Windows tests: `injob:PROGRAM|ARG|...` starts PROGRAM
// inside a job of the script's own, as a service wrapper or a scheduler
// would, with the script's standard handles, and ends with its exit code.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "internal/platform/windows/common.h"
#include "test/child.h"

namespace {
// Plain arguments only (no spaces or quotes): enough for a program path and
// its options here.
std::wstring commandLine(const std::string& invocation) {
  std::wstring line;
  for (std::size_t start = 0;;) {
    const std::size_t bar = invocation.find('|', start);
    line += (line.empty() ? L"" : L" ") + platform::win::Widen(invocation.substr(start, bar - start));
    if (bar == std::string::npos) return line;
    start = bar + 1;
  }
}

std::optional<int> runInJob(const std::string& invocation) {
  // No breakaway allowed: whatever the program starts stays in this job or
  // in a job nested in it.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return 90;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::wstring line = commandLine(invocation);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info)) {
    return 91;
  }
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    TerminateProcess(info.hProcess, 1);
    return 92;
  }
  ResumeThread(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}

const testing_child::StepRegistration injob("injob", runInJob);
}  // namespace
#endif
