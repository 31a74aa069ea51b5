#pragma once
#include <cstdint>
#include <string>

#include "internal/base/error.h"

// Requests to a running korvalen on Windows: the service's own control codes
// and, for a console korvalen, two named events of the folder.
namespace platform::win {

// The service control codes of a restart now and of a reload.
constexpr unsigned long kControlRestart = 128;
constexpr unsigned long kControlReload = 129;
// -signal: pass Ctrl+Break on to the application.
constexpr unsigned long kControlSignal = 130;

// "Local\korvalen-" and the lowercase hex SHA-256 of the folder's full path
// (lower-cased, UTF-8); the events add "-restart", "-reload" and "-signal".
base::Result<std::wstring> RequestEventPrefix(const std::string& folder);

// The process the service `name` runs in, by the service manager; 0 when it
// is not running or cannot be asked.
std::int64_t ServiceProcessId(const std::string& name);

// What raises a hang-up says first what it is (ReloadAskedBy's name).
void NoteReloadAsker(const char* name);
constexpr const char* kReloadByEvent = "Запрос -reload";
constexpr const char* kReloadByControl = "Запрос -reload через диспетчер служб";
constexpr const char* kReloadByParamChange = "Команда службы PARAMCHANGE";

}  // namespace platform::win
