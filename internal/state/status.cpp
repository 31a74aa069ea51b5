#include "internal/state/status.h"

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/state/time_text.h"

namespace state {
namespace {
using Json = nlohmann::ordered_json;

constexpr const char* kMsgNoFolder = "Папка %s не найдена";
constexpr const char* kMsgNotFolder = "%s — не папка";
constexpr const char* kMsgNotRunning = "korvalen не запущен в папке %s, файла состояния нет";
constexpr const char* kMsgLockUnread = "Не удалось проверить блокировку korvalen.lock: %v";
constexpr const char* kMsgStateUnread = "Не удалось прочитать korvalen.state: %v";
constexpr const char* kMsgStateNotJson = "Файл %s повреждён: это не JSON";
constexpr const char* kMsgStateForeign = "Файл %s — не файл состояния korvalen: %s";

constexpr const char* kMsgKorvalenRuns = "korvalen: работает, PID %v, запущен %s (%v назад)";
constexpr const char* kMsgKorvalenGone = "korvalen: не запущен; последнее состояние записал PID %v, запущенный %s";
constexpr const char* kMsgKorvalenNoState = "korvalen: работает, PID %v; состояние ещё не записано";
constexpr const char* kMsgChild = "Приложение: %s";
constexpr const char* kMsgChildPid = ", PID %v, запуск %v, запущено %s";
constexpr const char* kMsgChildUptime = " (%v назад)";
constexpr const char* kMsgRestarts = "Перезапуски: %s";
constexpr const char* kMsgWindow = "Окно перезапусков: %v из %v";
constexpr const char* kMsgLastEnd = "Последнее завершение: %s в %s после %v работы";
constexpr const char* kMsgLastCode = "код %v";
constexpr const char* kMsgLastError = "ошибка: %s";
constexpr const char* kMsgAnalysis = "    └─ Анализ кода: %s";
constexpr const char* kMsgWait = "Ожидание перезапуска до %s (%s)";
constexpr const char* kMsgStop = "Остановлен: %s";
constexpr const char* kMsgCheckHealthy = "Проверка %s: пройдена";
constexpr const char* kMsgCheckUnchecked = "Проверка %s: ещё не проверялась";
constexpr const char* kMsgCheckFailing = "Проверка %s: не пройдена %v раз подряд, последняя: %s";
constexpr const char* kMsgFaults = "Сбои записи в korvalen.log: %v, строк не принято консолью: %v";

// A state file is a few kilobytes; anything far larger is no state file.
constexpr std::int64_t kMaxStateBytes = 1024 * 1024;

std::string join(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return folder + (last == '/' || last == '\\' ? "" : "/") + name;
}

std::string line(const char* format, std::initializer_list<std::string_view> args) {
  return base::Format(format, args) + "\n";
}

std::string childStateText(const std::string& state) {
  if (state == "running") return "работает";
  if (state == "waiting") return "ждёт перезапуска";
  if (state == "stopping") return "останавливается";
  return "не запущено";
}

// Why `state` is no state file of ours; empty when it is one.
std::string shapeFault(const Json& state) {
  if (!state.is_object()) return "верхний уровень — не объект";
  if (!state.contains("pid") || !state["pid"].is_number_integer()) return "нет числа pid";
  if (!state.contains("started_at") || !state["started_at"].is_string()) return "нет started_at";
  if (!state.contains("child") || !state["child"].is_object()) return "нет объекта child";
  const Json& child = state["child"];
  if (!child.contains("state") || !child["state"].is_string()) return "нет child.state";
  if (!state.contains("restarts") || !state["restarts"].is_object()) return "нет объекта restarts";
  for (const auto& [kind, count] : state["restarts"].items()) {
    if (!count.is_number_integer()) return "restarts." + kind + " — не число";
  }
  if (!state.contains("window") || !state["window"].is_object()) return "нет объекта window";
  return "";
}

std::string text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "-";
  return value.dump();
}

// "1h2m3s" from a time written in the file up to `now`; "?" for a time that
// does not read.
std::string since(const Json& written, Clock::time_point now) {
  const auto moment = written.is_string() ? ParseTimeText(written.get<std::string>()) : std::nullopt;
  if (!moment) return "?";
  return base::FormatSpan(std::chrono::floor<std::chrono::seconds>(now - *moment));
}

std::string spanOfSeconds(const Json& seconds) {
  if (!seconds.is_number()) return "?";
  return base::FormatSpan(std::chrono::milliseconds(static_cast<std::int64_t>(seconds.get<double>() * 1000)));
}

std::string summary(const Json& state, bool running, Clock::time_point now) {
  std::string out;
  const std::string pid = text(state["pid"]);
  const std::string started = text(state["started_at"]);
  if (running) {
    out += line(kMsgKorvalenRuns, {pid, started, since(state["started_at"], now)});
  } else {
    out += line(kMsgKorvalenGone, {pid, started});
  }
  const Json& child = state["child"];
  std::string childLine = base::Format(kMsgChild, {childStateText(text(child["state"]))});
  if (child.value("pid", Json()).is_number_integer()) {
    childLine += base::Format(kMsgChildPid, {text(child["pid"]), text(child.value("launch", Json())),
                                             text(child.value("started_at", Json()))});
    if (running) childLine += base::Format(kMsgChildUptime, {since(child.value("started_at", Json()), now)});
  }
  out += childLine + "\n";
  std::string counts;
  for (const auto& [kind, count] : state["restarts"].items()) {
    if (!counts.empty()) counts += ", ";
    counts += kind + " " + count.dump();
  }
  out += line(kMsgRestarts, {counts});
  const Json& window = state["window"];
  out += line(kMsgWindow, {text(window.value("hard_restarts", Json())), text(window.value("limit", Json()))});
  if (state.contains("last_end") && state["last_end"].is_object()) {
    const Json& end = state["last_end"];
    const Json code = end.value("code", Json());
    const std::string how = code.is_null() ? base::Format(kMsgLastError, {text(end.value("error", Json()))})
                                           : base::Format(kMsgLastCode, {text(code)});
    out += line(kMsgLastEnd, {how, text(end.value("at", Json())), spanOfSeconds(end.value("ran_seconds", Json()))});
    if (const std::string analysis = end.value("analysis", ""); !analysis.empty()) out += line(kMsgAnalysis, {analysis});
  }
  if (state.contains("wait") && state["wait"].is_object()) {
    const Json& wait = state["wait"];
    out += line(kMsgWait, {text(wait.value("until", Json())), text(wait.value("reason", Json()))});
  }
  if (state.contains("stop") && state["stop"].is_object()) out += line(kMsgStop, {text(state["stop"].value("cause", Json()))});
  if (state.contains("health") && state["health"].is_object()) {
    for (const auto& [name, check] : state["health"].items()) {
      if (!check.is_object()) continue;
      if (check.value("healthy", Json(true)).is_null()) {
        out += line(kMsgCheckUnchecked, {name});
      } else if (check.value("healthy", true) || check.value("failures", Json(0)) == Json(0)) {
        out += line(kMsgCheckHealthy, {name});
      } else {
        out += line(kMsgCheckFailing, {name, text(check.value("failures", Json())), text(check.value("last_failure", Json()))});
      }
    }
  }
  out += line(kMsgFaults, {text(state.value("log_write_failures", Json(0))), text(state.value("console_lines_dropped", Json(0)))});
  return out;
}
}  // namespace

StatusAnswer QueryStatus(const std::string& folder, bool json, Clock::time_point now) {
  const std::string shown = platform::AbsolutePath(folder.empty() ? "." : folder);
  if (!folder.empty()) {
    auto [info, statErr] = platform::Stat(folder);
    if (statErr) return {kStatusNotRunning, "", statErr.Text() + "\n"};
    if (!info) return {kStatusNotRunning, "", line(kMsgNoFolder, {folder})};
    if (!info->isDirectory) return {kStatusNotRunning, "", line(kMsgNotFolder, {folder})};
  }
  auto [holder, lockErr] = platform::LockHeldBy(join(folder, "korvalen.lock"));
  if (lockErr) return {kStatusUnreadable, "", line(kMsgLockUnread, {lockErr.Text()})};
  const bool running = holder.has_value();

  const std::string statePath = join(folder, "korvalen.state");
  auto [stateInfo, stateStatErr] = platform::Stat(statePath);
  if (stateStatErr) return {kStatusUnreadable, "", line(kMsgStateUnread, {stateStatErr.Text()})};
  Json state;
  if (stateInfo) {
    auto [bytes, readErr] = platform::ReadWholeFile(statePath, kMaxStateBytes);
    if (readErr) return {kStatusUnreadable, "", line(kMsgStateUnread, {readErr.Text()})};
    state = Json::parse(bytes, nullptr, false);
    if (state.is_discarded()) return {kStatusUnreadable, "", line(kMsgStateNotJson, {statePath})};
    if (const std::string fault = shapeFault(state); !fault.empty()) {
      return {kStatusUnreadable, "", line(kMsgStateForeign, {statePath, fault})};
    }
    // A file left by an earlier korvalen, read before the one now holding
    // the lock has written its own: none yet.
    if (running && *holder != 0 && state["pid"].get<std::int64_t>() != *holder) state = Json();
  }

  const bool hasState = !state.is_null();
  int code = kStatusNotRunning;
  if (running) code = hasState && state["child"]["state"] == "running" ? kStatusChildRuns : kStatusChildDown;
  StatusAnswer answer{code, "", ""};
  if (!running && !hasState) answer.err = line(kMsgNotRunning, {shown});
  try {
    // The summary is made in either form, so that both refuse the same files.
    const std::string text = hasState ? summary(state, running, now) : "";
    if (json) {
      Json out = {{"running", running}};
      if (hasState) {
        for (const auto& [key, value] : state.items()) out[key] = value;
      }
      answer.out = out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    } else if (hasState) {
      answer.out = text;
    } else if (running) {
      answer.out = line(kMsgKorvalenNoState, {std::to_string(*holder)});
    }
  } catch (const nlohmann::json::exception& e) {
    // A value of the wrong kind deeper in a file that passed the shape check.
    return {kStatusUnreadable, "", line(kMsgStateForeign, {statePath, e.what()})};
  }
  return answer;
}
}  // namespace state
