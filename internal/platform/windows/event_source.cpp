// The event source's registry key, and the writer that reports events under it.
#include "internal/platform/windows/event_source.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/service.h"
#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// The first %s takes the source name, the second the message file registered for it.
constexpr const char* kMsgSourceTaken = "источник событий %s в журнале Application уже принадлежит другой программе: %s";
constexpr const wchar_t* kSources = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// Information, warning and error.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::wstring keyPath(const std::string& name) { return kSources + Widen(name); }

// The source's message file; none when the key does not exist. An error for
// any other failure to read it.
base::Result<std::optional<std::wstring>> messageFile(const std::string& name) {
  HKEY key = nullptr;
  LSTATUS code = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath(name).c_str(), 0, KEY_QUERY_VALUE, &key);
  // No key gives nullopt, which callers must tell apart from the empty string returned below for a
  // key without the value.
  if (code == ERROR_FILE_NOT_FOUND) return {std::nullopt, {}};
  if (code != ERROR_SUCCESS) return {std::nullopt, CallError("RegOpenKeyEx", code)};
  std::vector<wchar_t> value(MAX_PATH * 4, L'\0');
  // One character is kept back: of 1040 zeroed ones 1039 are offered, so the text ends in NUL even
  // if the registry holds it without one.
  DWORD size = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
  code = ::RegQueryValueExW(key, L"EventMessageFile", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
  ::RegCloseKey(key);
  if (code == ERROR_FILE_NOT_FOUND) return {std::wstring(), {}};
  if (code != ERROR_SUCCESS) return {std::nullopt, CallError("RegQueryValueEx", code)};
  // Taken up to the first NUL and as stored: RegQueryValueEx expands no %variables%, so samePath
  // sees the raw text.
  return {std::wstring(value.data()), {}};
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  // Ordinal and blind to letter case, whatever the locale. Only the spelling is compared: a short
  // 8.3 path and the long path of the same file count as different.
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Owns the handle from RegisterEventSource and gives it back once, which is why copying is
// disabled.
class SourceWriter : public EventLogWriter {
 public:
  explicit SourceWriter(HANDLE source) : source(source) {}
  SourceWriter(const SourceWriter&) = delete;
  SourceWriter& operator=(const SourceWriter&) = delete;
  ~SourceWriter() override {
    if (source != nullptr) ::DeregisterEventSource(source);
  }
  void Write(EventLevel level, std::uint32_t messageId, const std::vector<std::string>& inserts) override {
    // Null means that registering the source failed; events are then dropped silently.
    if (source == nullptr) return;
    const WORD type = level == EventLevel::Information ? EVENTLOG_INFORMATION_TYPE
                      : level == EventLevel::Warning   ? EVENTLOG_WARNING_TYPE
                                                       : EVENTLOG_ERROR_TYPE;
    // All strings are converted before the first pointer is taken: growing `wide` moves its
    // strings, which could leave earlier c_str() pointers dangling.
    std::vector<std::wstring> wide;
    for (const auto& insert : inserts) wide.push_back(Widen(insert));
    std::vector<const wchar_t*> strings;
    for (const auto& insert : wide) strings.push_back(insert.c_str());
    // A failure is dropped: the log file holds the same news.
    ::ReportEventW(source, type, 0, messageId, nullptr, static_cast<WORD>(strings.size()), 0,
                   strings.empty() ? nullptr : strings.data(), nullptr);
  }

 private:
  HANDLE source;
};
}  // namespace

base::Error CheckEventSourceFree(const std::string& name, const std::wstring& program) {
  auto [file, err] = messageFile(name);
  if (err) return err;
  if (file && !samePath(*file, program)) {
    // An existing key without a message file also counts as taken, and is shown as "?".
    return base::Error(base::Format(kMsgSourceTaken, {name, file->empty() ? "?" : Narrow(*file)}));
  }
  return {};
}

base::Error AddEventSource(const std::string& name, const std::wstring& program) {
  HKEY key = nullptr;
  // Opens the key if it already exists and does not look at whose it is, so CheckEventSourceFree
  // has to come first.
  LSTATUS code = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return CallError("RegCreateKeyEx", code);
  // The size is in bytes and includes the final NUL: a path of 10 characters is written as 22
  // bytes.
  code = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                          static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  // Skipped after a failure, so `code` keeps the first error until the key is closed.
  if (code == ERROR_SUCCESS) {
    code = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                            sizeof(kTypesSupported));
  }
  ::RegCloseKey(key);
  if (code != ERROR_SUCCESS) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath(name).c_str());
    // `code` is still the error of the failed write, as the result of the deletion is not stored.
    return CallError("RegSetValueEx", code);
  }
  return {};
}

base::Error RemoveEventSource(const std::string& name, const std::wstring& program) {
  auto [file, err] = messageFile(name);
  if (err) return err;
  // A key that names another program's file, or none, is left alone and reported as success.
  if (!file || !samePath(*file, program)) return {};
  const LSTATUS code = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath(name).c_str());
  // The key may vanish between the check and the deletion; that is the wanted outcome too.
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return CallError("RegDeleteKey", code);
  return {};
}
}  // namespace platform::win

namespace platform {
std::unique_ptr<EventLogWriter> OpenEventWriter(const std::string& source) {
  // The caller gets a writer even when registering fails; the null handle then turns its Write
  // into a no-op.
  return std::make_unique<win::SourceWriter>(::RegisterEventSourceW(nullptr, win::Widen(source).c_str()));
}
}  // namespace platform
