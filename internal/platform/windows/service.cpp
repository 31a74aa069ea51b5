// korvalen as a Windows service, as the service manager runs it: status,
// checkpoints and controls. Registration and removal: service_install.cpp.
#include "internal/platform/service.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/platform/windows/common.h"
#include "internal/platform/windows/requests.h"
#include "internal/platform/windows/signals.h"

namespace platform {
namespace win {
namespace {
constexpr const char* kMsgNotFromManager =
    "korvalen -service запускает только диспетчер служб Windows (service control manager); "
    "установите службу командой korvalen -install ИМЯ -config ПУТЬ и запустите её: net start ИМЯ";

// The manager hears from a starting or stopping service at least this often,
// however long the restart delay or the child's end takes.
constexpr std::chrono::milliseconds kCheckpointEvery{500};
// Configuration loading and the banner: well under this.
constexpr DWORD kStartWaitHint = 10'000;

// The status the manager sees, and the thread that reports progress while
// the service starts or stops. Calls come from the service's main thread and
// the manager's control handler.
class Status {
 public:
  void Begin(SERVICE_STATUS_HANDLE to) {
    std::lock_guard lock(mu);
    handle = to;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_START_PENDING;
    status.dwWaitHint = kStartWaitHint;
    status.dwCheckPoint = 1;
    report();
    ticker = std::thread([this] { tickWhilePending(); });
  }

  void Running() {
    std::lock_guard lock(mu);
    if (status.dwCurrentState != SERVICE_START_PENDING) return;
    setState(SERVICE_RUNNING, 0);
    // Pre-shutdown makes the system wait for our stop at shutdown; where it
    // is not offered, the plain shutdown notice is the best there is.
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
    if (!::SetServiceStatus(handle, &status)) {
      status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
      report();
    }
  }

  void Stopping() {
    std::lock_guard lock(mu);
    if (status.dwCurrentState != SERVICE_RUNNING) return;
    status.dwControlsAccepted = 0;
    setState(SERVICE_STOP_PENDING, stopWaitHint);
    report();
  }

  void SetStopWaitHint(std::chrono::milliseconds hint) {
    std::lock_guard lock(mu);
    stopWaitHint = static_cast<DWORD>(std::max<std::int64_t>(hint.count(), kCheckpointEvery.count() * 2));
  }

  // The last report: the manager may end the process right after it.
  void Stopped(DWORD win32Code, DWORD serviceCode) {
    {
      std::lock_guard lock(mu);
      done = true;
      tick.notify_all();
    }
    ticker.join();
    std::lock_guard lock(mu);
    status.dwControlsAccepted = 0;
    status.dwWin32ExitCode = win32Code;
    status.dwServiceSpecificExitCode = serviceCode;
    setState(SERVICE_STOPPED, 0);
    report();
  }

 private:
  void setState(DWORD state, DWORD waitHint) {
    status.dwCurrentState = state;
    status.dwWaitHint = waitHint;
    status.dwCheckPoint = (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? 1 : 0;
  }
  void report() { ::SetServiceStatus(handle, &status); }

  void tickWhilePending() {
    std::unique_lock lock(mu);
    while (!tick.wait_for(lock, kCheckpointEvery, [this] { return done; })) {
      const DWORD state = status.dwCurrentState;
      if (state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING) continue;
      ++status.dwCheckPoint;
      report();
    }
  }

  std::mutex mu;
  std::condition_variable tick;
  SERVICE_STATUS_HANDLE handle = nullptr;  // guarded by mu, as everything below
  SERVICE_STATUS status{};
  DWORD stopWaitHint = 10'000;
  bool done = false;
  std::thread ticker;
};

// What the service's main needs, handed over from RunService: the manager
// calls it with nothing but the arguments of `sc start`.
struct Session {
  std::wstring name;
  std::string configPath;
  ServiceBody body;
  Status status;
};
Session* session = nullptr;  // set once, before the dispatcher starts

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      session->status.Stopping();
      ProcessSignals().Raise(Signal::Terminate);
      return NO_ERROR;
    case kControlRestart:
      ProcessSignals().Raise(Signal::Restart);
      return NO_ERROR;
    case kControlReload:
    case SERVICE_CONTROL_PARAMCHANGE:
      NoteReloadAsker(control == kControlReload ? kReloadByControl : kReloadByParamChange);
      ProcessSignals().Raise(Signal::Hangup);
      return NO_ERROR;
    case kControlSignal:
      DeliverSignalRequest(CTRL_BREAK_EVENT);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The configuration's folder, so the log and the configuration's relative
// paths land beside it rather than in the system folder. 0 or the failure.
DWORD enterConfigFolder(const std::string& configPath) {
  const std::wstring path = Widen(configPath);
  wchar_t* filePart = nullptr;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), &filePart);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), &filePart);
  }
  if (n == 0 || n >= full.size()) return ::GetLastError() ? ::GetLastError() : ERROR_BAD_PATHNAME;
  if (filePart != nullptr) full.resize(static_cast<std::size_t>(filePart - full.data()));
  return ::SetCurrentDirectoryW(full.c_str()) ? 0 : ::GetLastError();
}

// A console of our own that nobody sees: the child shares it, so console
// control events can reach the child's group.
void allocateHiddenConsole() {
  if (!::AllocConsole()) return;
  if (HWND window = ::GetConsoleWindow()) ::ShowWindow(window, SW_HIDE);
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  Session& s = *session;
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(s.name.c_str(), onControl, nullptr);
  if (handle == nullptr) return;
  s.status.Begin(handle);
  if (const DWORD err = enterConfigFolder(s.configPath)) {
    s.status.Stopped(err, 0);
    return;
  }
  allocateHiddenConsole();
  ConsoleSignals& signals = ProcessSignals();
  signals.IgnoreLogoff();
  signals.WhenSubscribed([&s] { s.status.Running(); });
  const std::uint32_t code = s.body();
  s.status.Stopped(code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR, code);
}
}  // namespace
}  // namespace win

bool ServicesSupported() { return true; }

base::Error RunService(const std::string& name, const std::string& configPath, ServiceBody body) {
  win::session = new win::Session{win::Widen(name), configPath, std::move(body), {}};
  SERVICE_TABLE_ENTRYW table[] = {{win::session->name.data(), win::serviceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return base::Error(win::kMsgNotFromManager);
  return win::CallError("StartServiceCtrlDispatcher", code);
}

void SetServiceStopAllowance(std::chrono::milliseconds allowance) {
  if (win::session != nullptr) win::session->status.SetStopWaitHint(allowance);
}
}  // namespace platform
