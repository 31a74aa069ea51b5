// Child processes on Windows: the lookup, one CreateProcessW with exactly
// three inherited handles, a job that holds the child's tree, waiting,
// killing through a terminate-only duplicate or the job, and pipe reads that
// another thread can cut short.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "internal/platform/windows/common.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows/env.h"
#include "internal/platform/windows/launch_line.h"
#include "internal/platform/windows/lookup.h"
#include "internal/platform/windows/tree_memory.h"
#include "internal/platform/variables.h"

namespace platform {
namespace {
using win::CallError;
using win::Narrow;
using win::UniqueHandle;
using win::Widen;

// The machine as the lookup sees it.
class SystemView : public win::LookupSystem {
 public:
  Kind Probe(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::File;
  }

  std::optional<std::string> Getenv(const std::string& name) override {
    const std::wstring wide = Widen(name);
    // The size with the terminating NUL, so an empty value gives 1, not 0.
    DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    if (n >= size) return std::nullopt;  // changed meanwhile by another thread
    value.resize(n);
    return Narrow(value);
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    const auto idA = identity(a);
    const auto idB = identity(b);
    return idA && idB && *idA == *idB;
  }

  std::optional<std::string> FullPath(const std::string& path) override {
    const std::wstring wide = Widen(path);
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring full(size, L'\0');
    const DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return std::nullopt;
    full.resize(n);
    return Narrow(full);
  }

 private:
  // Volume and file index: equal for two names of one file, links included.
  static std::optional<std::tuple<DWORD, DWORD, DWORD>> identity(const std::string& path) {
    UniqueHandle file(::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  }
};

// The child's environment as CreateProcessW takes it with
// CREATE_UNICODE_ENVIRONMENT: UTF-16, NUL-separated, NUL-terminated.
std::wstring environmentBlock(win::LookupSystem& system, const LaunchRequest& request) {
  std::vector<std::string> own = request.environment ? *request.environment : OwnVariables();
  // The merge keeps the last of two names, so these replace ours.
  own.insert(own.end(), request.extraEnvironment.begin(), request.extraEnvironment.end());
  const auto fold = OwnVariableRules().fold;
  auto entries = win::ChildEnvironment(own, system.Getenv("SYSTEMROOT").value_or(""), fold);
  if (request.environment) win::SortByName(entries, fold);
  return Widen(win::EnvironmentBlock(entries));
}

// The read end of a child's pipe. A synchronous ReadFile can only be ended
// from outside by cancelling it on the reading thread, and a cancel that
// comes a moment before the read starts finds nothing to cancel; so Abort
// repeats the cancel until the reader has come back and seen the mark.
class PipeStream : public Stream {
 public:
  PipeStream(UniqueHandle pipe, std::string name) : pipe(std::move(pipe)), name(std::move(name)) {}

  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    std::unique_lock lock(mu);
    if (aborted) return {0, {}};
    const DWORD thread = ::GetCurrentThreadId();
    if (thread != readerId) {
      readerThread.Reset(::OpenThread(THREAD_TERMINATE, FALSE, thread));
      readerId = thread;
    }
    reading = true;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    for (;;) {
      lock.unlock();
      DWORD n = 0;
      const BOOL ok = ::ReadFile(pipe.Get(), buffer, want, &n, nullptr);
      const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
      lock.lock();
      if (ok && n == 0 && !aborted) continue;  // the child wrote zero bytes; not the end
      reading = false;
      settled.notify_all();
      if (ok) return {aborted ? 0 : static_cast<std::size_t>(n), {}};
      if (aborted || code == ERROR_BROKEN_PIPE) return {0, {}};
      return {0, win::PathError("read", name, code)};
    }
  }

  void Abort() override {
    std::unique_lock lock(mu);
    aborted = true;
    while (reading) {
      if (readerThread.Valid()) {
        ::CancelSynchronousIo(readerThread.Get());
      } else {
        ::CancelIoEx(pipe.Get(), nullptr);
      }
      settled.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

 private:
  UniqueHandle pipe;
  std::string name;
  std::mutex mu;
  std::condition_variable settled;
  bool aborted = false;      // guarded by mu
  bool reading = false;      // guarded by mu: a reader is in or near ReadFile
  DWORD readerId = 0;        // guarded by mu
  UniqueHandle readerThread; // guarded by mu
};

// Only Wait lets go of the process handle, under the lock; Kill works on a
// duplicate taken under the same lock, so it can never reach a process that
// took over the id after the wait. A later Wait repeats the status. With a
// job, the kill is the job's: the child and every descendant that stayed in
// it end together, with exit code 1.
class WinProcess : public Process {
 public:
  WinProcess(UniqueHandle handle, DWORD pid, UniqueHandle job)
      : handle(std::move(handle)), job(std::move(job)), pid(pid) {}

  std::int64_t Pid() const override { return pid; }

  base::Result<std::uint32_t> Wait() override {
    HANDLE process;
    {
      std::lock_guard lock(mu);
      if (status) return {*status, {}};
      if (waiting) return {0, base::Error("wait: invalid argument")};
      waiting = true;
      process = handle.Get();
    }
    base::Error err;
    DWORD code = 0;
    if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
      err = CallError("WaitForSingleObject", ::GetLastError());
    } else if (!::GetExitCodeProcess(process, &code)) {
      err = CallError("GetExitCodeProcess", ::GetLastError());
    }
    std::lock_guard lock(mu);
    waiting = false;
    if (err) return {0, err};
    // What the child left running goes with it, so nothing outlives the run
    // or holds its output open.
    if (job.Valid()) ::TerminateJobObject(job.Get(), 1);
    handle.Reset();
    status = code;
    return {code, {}};
  }

  base::Error Kill() override {
    std::lock_guard lock(mu);
    if (!handle.Valid()) return base::Error("invalid argument");
    if (job.Valid()) {
      if (!::TerminateJobObject(job.Get(), 1)) return CallError("TerminateJobObject", ::GetLastError());
      return {};
    }
    HANDLE self = ::GetCurrentProcess();
    HANDLE terminator = nullptr;
    if (!::DuplicateHandle(self, handle.Get(), self, &terminator, PROCESS_TERMINATE, FALSE, 0)) {
      return CallError("DuplicateHandle", ::GetLastError());
    }
    UniqueHandle owned(terminator);
    if (!::TerminateProcess(terminator, 1)) return CallError("TerminateProcess", ::GetLastError());
    return {};
  }

  // The child leads its own process group, so the event reaches that group
  // and not us; Ctrl+C would not do, a new group ignores it.
  base::Error RequestStop(int) override {
    std::lock_guard lock(mu);
    if (!handle.Valid()) return base::Error("invalid argument");
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid)) {
      return CallError("GenerateConsoleCtrlEvent", ::GetLastError());
    }
    return {};
  }

  // TerminateJobObject only starts the ending; a process still counts as
  // active until it has really gone.
  bool AwaitTreeEnd(std::chrono::steady_clock::time_point deadline) override {
    if (!job.Valid()) return true;
    auto pause = std::chrono::microseconds(500);
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      if (!::QueryInformationJobObject(job.Get(), JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) {
        return true;  // nothing to tell by: better not to hold the run
      }
      if (info.ActiveProcesses == 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
  }

  base::Result<std::int64_t> TreeMemory() override {
    std::lock_guard lock(mu);
    if (!handle.Valid()) return {0, base::Error("invalid argument")};
    return win::TreeCommittedBytes(job.Get(), handle.Get());
  }

 private:
  std::mutex mu;
  UniqueHandle handle;                  // guarded by mu; closed once waited for
  UniqueHandle job;                     // none when the tree is not owned; its
                                        // close ends whatever is still in it
  bool waiting = false;                 // guarded by mu
  std::optional<std::uint32_t> status;  // guarded by mu
  DWORD pid;
};

struct Pipe {
  UniqueHandle read, write;
};

// The read end stays ours; the write end is made inheritable so that it can
// go into the child's handle list.
base::Result<Pipe> makePipe() {
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return {{}, CallError("pipe", ::GetLastError())};
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  if (!::SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return {{}, CallError("pipe", ::GetLastError())};
  }
  return {std::move(pipe), {}};
}

// The attribute list that names the only handles a child inherits.
class HandleList {
 public:
  base::Error Init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return CallError("InitializeProcThreadAttributeList", ::GetLastError());
    initialised = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return CallError("UpdateProcThreadAttribute", ::GetLastError());
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  ~HandleList() {
    if (initialised) ::DeleteProcThreadAttributeList(Get());
  }

 private:
  std::vector<char> storage;
  bool initialised = false;
};

// A job that ends its processes when its last handle closes (so also when
// we die in any way) and lets a process created with
// CREATE_BREAKAWAY_FROM_JOB leave it. Nested in a job of our own, if any.
base::Result<UniqueHandle> makeJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) return {{}, CallError("CreateJobObject", ::GetLastError())};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return {{}, CallError("SetInformationJobObject", ::GetLastError())};
  }
  return {std::move(job), {}};
}

base::Error forkExecError(const std::string& program, DWORD code) {
  return base::Error("fork/exec " + program + ": " + win::SystemMessage(code));
}
}  // namespace

std::unique_ptr<Stream> win::NewPipeStream(void* readEnd, std::string name) {
  return std::make_unique<PipeStream>(UniqueHandle(readEnd), std::move(name));
}

base::Result<std::string> FindProgram(const std::string& program, const std::string& workingDirectory) {
  SystemView system;
  return win::LookupProgram(program, workingDirectory, system);
}

base::Result<Launched> Launch(const LaunchRequest& request, std::stop_token cancel) {
  SystemView system;
  auto [program, lookupErr] = win::LookupProgram(request.program, request.workingDirectory, system);
  if (lookupErr) return {{}, lookupErr};
  if (cancel.stop_requested()) return {{}, base::Error("context canceled")};

  // CreateProcessW resolves a relative application name against our own
  // directory, not the child's.
  std::string application = program;
  if (!request.workingDirectory.empty()) {
    const auto resolved = win::ResolveAgainstDirectory(request.workingDirectory, program, system);
    if (!resolved) return {{}, base::Error("fork/exec " + program + ": invalid argument")};
    application = *resolved;
  }
  auto [line, lineErr] = win::ComposeLaunchLine(application, request.program, request.args);
  if (lineErr) return {{}, lineErr};
  std::wstring commandLine = Widen(line.commandLine);
  std::wstring environment = environmentBlock(system, request);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.Valid()) return {{}, win::PathError("open", "NUL", ::GetLastError())};
  auto [out, outErr] = makePipe();
  if (outErr) return {{}, outErr};
  auto [err, errErr] = makePipe();
  if (errErr) return {{}, errErr};

  HANDLE inherited[] = {nul.Get(), out.write.Get(), err.write.Get()};
  HandleList handleList;
  if (base::Error listErr = handleList.Init(inherited, std::size(inherited))) {
    return {{}, listErr.Wrap("fork/exec " + program)};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (request.hideWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  startup.StartupInfo.hStdInput = nul.Get();
  startup.StartupInfo.hStdOutput = out.write.Get();
  startup.StartupInfo.hStdError = err.write.Get();
  startup.lpAttributeList = handleList.Get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (request.newProcessGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  // The child joins the job before it runs a single instruction, so no
  // descendant can be born outside it.
  auto [job, treeNotOwned] = request.ownTree ? makeJob() : base::Result<UniqueHandle>{};
  if (job.Valid()) flags |= CREATE_SUSPENDED;
  const std::wstring directory = Widen(request.workingDirectory);

  PROCESS_INFORMATION info{};
  const BOOL created = ::CreateProcessW(Widen(line.application).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        flags, environment.data(), directory.empty() ? nullptr : directory.c_str(),
                                        &startup.StartupInfo, &info);
  const DWORD code = ::GetLastError();
  // Our copies of the write ends must go, or ReadFile never sees the end of
  // the child's output; NUL is the child's business now.
  nul.Reset();
  out.write.Reset();
  err.write.Reset();
  if (!created) return {{}, forkExecError(program, code)};
  UniqueHandle thread(info.hThread);
  if (job.Valid() && !::AssignProcessToJobObject(job.Get(), info.hProcess)) {
    treeNotOwned = CallError("AssignProcessToJobObject", ::GetLastError());
    job.Reset();
  }
  if ((flags & CREATE_SUSPENDED) != 0 && ::ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    const DWORD resumeCode = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hProcess);
    return {{}, forkExecError(program, resumeCode)};
  }
  Launched launched;
  launched.process = std::make_unique<WinProcess>(UniqueHandle(info.hProcess), info.dwProcessId, std::move(job));
  launched.treeNotOwned = treeNotOwned;
  launched.stdoutStream = win::NewPipeStream(out.read.Release(), "stdout");
  launched.stderrStream = win::NewPipeStream(err.read.Release(), "stderr");
  return {std::move(launched), {}};
}

}  // namespace platform
