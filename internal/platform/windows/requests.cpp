// Requests to a running korvalen on Windows. A service is asked through the
// service manager; a console korvalen makes three events of its folder at
// start, admitting only SYSTEM, Administrators and its own account, and
// refuses to use ones that someone else made first.
#include "internal/platform/windows/requests.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/signals.h"

namespace platform {
namespace win {
namespace {
constexpr const char* kMsgEventTaken = "событие %s уже создано другим процессом";
constexpr const char* kMsgNoEvents = "korvalen не принимает запросы: его события создал другой процесс";
constexpr wchar_t kEventRights[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr int kEvents = 3;
// Order is shared: deliverForever takes wait results 0, 1 and 2 as restart, reload and signal, and
// the senders pick names by the same indexes.
constexpr const wchar_t* kEventNames[kEvents] = {L"-restart", L"-reload", L"-signal"};

// The account this process runs as, as an SDDL SID string; empty when the
// token cannot tell.
std::wstring ownSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  const UniqueHandle owned(token);
  // The first query passes no buffer and is expected to fail; it is made for the size it reports.
  // The SID pointer in the result points into the same buffer, so the buffer must live until the
  // conversion to text is done.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return L"";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

base::Result<std::string> sha256Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return {{}, CallError("BCryptOpenAlgorithmProvider", static_cast<unsigned long>(status))};
  unsigned char digest[32] = {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  // After a failed step the later ones are skipped, yet both handles are still closed, and status
  // keeps the first failure for the check below.
  if (BCRYPT_SUCCESS(status)) {
    status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                              static_cast<ULONG>(bytes.size()), 0);
    if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) return {{}, CallError("BCryptHashData", static_cast<unsigned long>(status))};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, leading zeros kept, so 32 bytes give 64 characters: 0x0C becomes "0c".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return {hex, {}};
}

// The folder's full path without a trailing separator (a drive's root keeps
// its own), so "C:\app", "C:\app\" and "." from inside it name one folder.
base::Result<std::wstring> fullFolderPath(const std::string& folder) {
  const std::wstring wide = Widen(folder.empty() ? "." : folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A buffer that is too small makes the call return the size it needs, terminator included; on
  // success it returns the length without it. A path of 300 characters first gives 301, the buffer
  // grows to 301, and the second call returns 300, which passes the check below.
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return {{}, PathError("GetFullPathName", folder, ::GetLastError())};
  full.resize(n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return {full, {}};
}

// The two events, made at start, their waiting thread raising the signals.
class RequestEvents {
 public:
  base::Error Open() {
    auto [prefix, err] = RequestEventPrefix(".");
    if (err) return err;
    std::wstring sddl = kEventRights;
    // Without a SID the events admit just the two groups of kEventRights. This process can still
    // wait on them, because the handle from CreateEventW has full access whatever the list says.
    if (const std::wstring sid = ownSid(); !sid.empty()) sddl += L"(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return CallError("ConvertStringSecurityDescriptorToSecurityDescriptor", ::GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    for (int i = 0; i < kEvents; ++i) {
      const std::wstring name = prefix + kEventNames[i];
      // Auto-reset and initially unset: one wake-up consumes the request, and several requests
      // made before the thread wakes count as one.
      events[i].Reset(::CreateEventW(&attributes, FALSE, FALSE, name.c_str()));
      const DWORD code = ::GetLastError();
      // A valid handle is not enough: for an existing name CreateEventW opens that event and
      // ignores our access list. Access denied likewise means that the name exists, under a list
      // that keeps us out.
      if (!events[i].Valid() || code == ERROR_ALREADY_EXISTS) {
        ::LocalFree(descriptor);
        // All or nothing: if "-reload" is taken, the "-restart" event already made is given up
        // too.
        for (UniqueHandle& event : events) event.Reset();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
          return base::Error(base::Format(kMsgEventTaken, {Narrow(name)}));
        }
        return CallError("CreateEvent", code);
      }
    }
    ::LocalFree(descriptor);
    // Started after all three events exist, since the thread copies their handles once. It is
    // detached and uses this object forever, so the object must never be destroyed.
    std::thread([this] { deliverForever(); }).detach();
    return {};
  }

 private:
  [[noreturn]] void deliverForever() {
    HANDLE all[kEvents] = {events[0].Get(), events[1].Get(), events[2].Get()};
    for (;;) {
      // When several events are set, the lowest index is returned and just that one is reset; the
      // others stay set for the next rounds. A restart therefore goes before a reload.
      const DWORD which = ::WaitForMultipleObjects(kEvents, all, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0) ProcessSignals().Raise(Signal::Restart);
      if (which == WAIT_OBJECT_0 + 1) {
        // Noted before the signal is raised, so whoever handles the hang-up finds the name in
        // place.
        NoteReloadAsker(kReloadByEvent);
        ProcessSignals().Raise(Signal::Hangup);
      }
      if (which == WAIT_OBJECT_0 + 2) DeliverSignalRequest(CTRL_BREAK_EVENT);
      // A failed wait returns at once; the pause keeps the loop from spinning.
      if (which == WAIT_FAILED) ::Sleep(1000);
    }
  }

  UniqueHandle events[kEvents];
};

// The access right asked for covers just user-defined codes, 128 to 255, so a standard control
// such as stop would be refused here. Each error is read before the handles are closed, as closing
// may overwrite it.
base::Error askService(const std::string& service, unsigned long code) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return CallError("OpenSCManager", ::GetLastError());
  SC_HANDLE handle = ::OpenServiceW(manager, Widen(service).c_str(), SERVICE_USER_DEFINED_CONTROL);
  base::Error err;
  if (handle == nullptr) {
    err = CallError("OpenService " + service, ::GetLastError());
  } else {
    SERVICE_STATUS status{};
    if (!::ControlService(handle, code, &status)) err = CallError("ControlService " + service, ::GetLastError());
    ::CloseServiceHandle(handle);
  }
  ::CloseServiceHandle(manager);
  return err;
}

base::Error setEvent(const std::string& folder, const wchar_t* which) {
  auto [prefix, err] = RequestEventPrefix(folder);
  if (err) return err;
  const std::wstring name = prefix + which;
  // Opens and never creates, so with no korvalen listening for this folder the request fails
  // instead of setting an event that nobody waits on.
  UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  if (!event.Valid()) return CallError("OpenEvent " + Narrow(name), ::GetLastError());
  if (!::SetEvent(event.Get())) return CallError("SetEvent " + Narrow(name), ::GetLastError());
  return {};
}
// Written by the event thread or the service's control handler and read through ReloadAskedBy.
// Only the pointer is kept, so names passed in must outlive the process's use of them, as string
// constants do.
std::atomic<const char*> reloadAsker{kReloadByEvent};
}  // namespace

std::int64_t ServiceProcessId(const std::string& name) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  SC_HANDLE handle = ::OpenServiceW(manager, Widen(name).c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  const bool known = handle != nullptr && ::QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO,
                                                                 reinterpret_cast<LPBYTE>(&status), sizeof status, &size);
  if (handle != nullptr) ::CloseServiceHandle(handle);
  ::CloseServiceHandle(manager);
  return known ? status.dwProcessId : 0;
}

void NoteReloadAsker(const char* name) { reloadAsker.store(name); }

base::Result<std::wstring> RequestEventPrefix(const std::string& folder) {
  auto [full, err] = fullFolderPath(folder);
  if (err) return {{}, err};
  // Lower-cased before hashing, since a hash of "C:\App" would otherwise differ from one of
  // "c:\app".
  if (!full.empty()) ::CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  auto [hex, hashErr] = sha256Hex(Narrow(full));
  if (hashErr) return {{}, hashErr};
  return {L"Local\\korvalen-" + Widen(hex), {}};
}
}  // namespace win

ReloadAsker ReloadAskedBy() { return {win::reloadAsker.load(), false}; }

base::Error ListenForRequests() {
  // Never deleted, because the detached thread keeps using it. Call this once per process: a
  // second Open would meet its own event names and report them as taken.
  static win::RequestEvents* const events = new win::RequestEvents();
  return events->Open();
}

base::Error SendRequest(const std::string& folder, const LockHolder& holder, Request request) {
  // Checked first, so that a request never sets events which another process made.
  if (holder.refusesEvents) return base::Error(win::kMsgNoEvents);
  if (!holder.service.empty()) {
    return win::askService(holder.service, request == Request::Restart ? win::kControlRestart : win::kControlReload);
  }
  return win::setEvent(folder, win::kEventNames[request == Request::Restart ? 0 : 1]);
}

// The chosen signal is not read: the request carries no data, and the receiving side delivers
// CTRL_BREAK_EVENT.
base::Error SendSignalRequest(const std::string& folder, const LockHolder& holder, const StopSignal&) {
  if (holder.refusesEvents) return base::Error(win::kMsgNoEvents);
  if (!holder.service.empty()) return win::askService(holder.service, win::kControlSignal);
  return win::setEvent(folder, win::kEventNames[2]);
}
}  // namespace platform
