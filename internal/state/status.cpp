#include "internal/state/status.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/platform/file_refusals.h"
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
constexpr const char* kMsgStateTooDeep = "Файл %s — не файл состояния korvalen: вложенность глубже %v";
constexpr const char* kMsgStateForeign = "Файл %s — не файл состояния korvalen: %s";

constexpr const char* kMsgKorvalenRuns = "korvalen: работает, PID %v, запущен %s (%v назад)";
constexpr const char* kMsgKorvalenGone = "korvalen: не запущен; последнее состояние записал PID %v, запущенный %s";
constexpr const char* kMsgKorvalenNoState = "korvalen: работает, PID %v; состояние ещё не записано";
constexpr const char* kMsgChild = "Приложение: %s";
constexpr const char* kMsgChildRecorded = "Приложение по последней записи от %s: %s";
constexpr const char* kMsgChildRecordedUndated = "Приложение по последней записи: %s";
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
// Ours nests three levels deep (health, a check, its fields); a file that
// nests past this many levels is no state file, and is refused before
// anything walks it.
constexpr int kMaxStateDepth = 8;
// The longest span a line can show, in seconds.
constexpr std::int64_t kMaxSpanSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count();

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

// A value of the file as a line shows it: what does not print is escaped,
// so a file that someone wrote cannot drive the reader's terminal.
std::string text(const Json& value) {
  if (value.is_string()) return base::EscapeUnprintable(value.get<std::string>());
  if (value.is_null()) return "-";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "1h2m3s" from a time written in the file up to `now`; "?" for a time that
// does not read.
std::string since(const Json& written, Clock::time_point now) {
  const auto moment = written.is_string() ? ParseTimeText(written.get<std::string>()) : std::nullopt;
  if (!moment) return "?";
  // In whole seconds, where any two moments of the clock differ without overflow.
  const auto wholeSeconds = [](Clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  };
  const std::int64_t span = wholeSeconds(now) - wholeSeconds(*moment);
  if (span <= -kMaxSpanSeconds || span >= kMaxSpanSeconds) return "?";
  return base::FormatSpan(std::chrono::seconds(span));
}

std::string spanOfSeconds(const Json& seconds) {
  if (!seconds.is_number()) return "?";
  const double value = seconds.get<double>();
  if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(kMaxSpanSeconds)) return "?";
  return base::FormatSpan(std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000)));
}

// How the log names a check of `kind`; a kind of a later korvalen by its key.
std::string checkName(const std::string& kind, const Json& check) {
  if (kind == "memory") return "памяти";
  if (kind == "silence") return "вывода";
  const Json target = check.value("target", Json());
  return base::EscapeUnprintable(kind) + (target.is_string() ? " " + text(target) : "");
}

std::string childLine(const Json& state, bool running, Clock::time_point now) {
  const Json& child = state["child"];
  const std::string childState = childStateText(child["state"].get<std::string>());
  std::string out;
  if (running) {
    out = base::Format(kMsgChild, {childState});
  } else if (const Json at = state.value("written_at", Json()); at.is_string()) {
    out = base::Format(kMsgChildRecorded, {text(at), childState});
  } else {
    out = base::Format(kMsgChildRecordedUndated, {childState});
  }
  if (child.value("pid", Json()).is_number_integer()) {
    out += base::Format(kMsgChildPid, {text(child["pid"]), text(child.value("launch", Json())),
                                       text(child.value("started_at", Json()))});
    if (running) out += base::Format(kMsgChildUptime, {since(child.value("started_at", Json()), now)});
  }
  return out + "\n";
}

std::string healthLines(const Json& health) {
  std::string out;
  for (const auto& [kind, check] : health.items()) {
    if (!check.is_object()) continue;
    const std::string name = checkName(kind, check);
    const Json healthy = check.value("healthy", Json(true));
    if (healthy.is_null()) {
      out += line(kMsgCheckUnchecked, {name});
    } else if (healthy.get<bool>() || check.value("failures", Json(0)) == Json(0)) {
      out += line(kMsgCheckHealthy, {name});
    } else {
      out += line(kMsgCheckFailing, {name, text(check.value("failures", Json())), text(check.value("last_failure", Json()))});
    }
  }
  return out;
}

// Whether a check of the file fails now.
bool anyCheckFails(const Json& state) {
  const Json health = state.value("health", Json());
  if (!health.is_object()) return false;
  for (const auto& [kind, check] : health.items()) {
    if (check.is_object() && check.value("healthy", Json(true)) == Json(false)) return true;
  }
  return false;
}

// JSON text with DEL and the C1 controls escaped as well, which the dump
// leaves raw: they stand only inside strings, where \u escapes mean the same.
std::string withoutRawControls(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto byte = static_cast<unsigned char>(dumped[i]);
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
    if (byte == 0x7F) {
      out += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
    } else {
      out += dumped[i];
    }
  }
  return out;
}

// The file's object, or why it is none of ours: what cannot be parsed, or
// nests deeper than ours ever does (refused while parsing, so a hostile
// nest is never built, copied or printed).
struct Parsed {
  Json state;
  std::string fault;
};
Parsed parseState(const std::string& bytes, const std::string& path) {
  bool tooDeep = false;
  Json state = Json::parse(
      bytes,
      [&](int depth, Json::parse_event_t, Json&) {
        if (depth >= kMaxStateDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep) return {Json(), line(kMsgStateTooDeep, {path, std::to_string(kMaxStateDepth)})};
  if (state.is_discarded()) return {Json(), line(kMsgStateNotJson, {path})};
  if (const std::string fault = shapeFault(state); !fault.empty()) {
    return {Json(), line(kMsgStateForeign, {path, base::EscapeUnprintable(fault)})};
  }
  return {std::move(state), ""};
}

// The state file's bytes, read without following a link in its place: the
// reader is often root, and the file would be someone else's.
base::Result<std::string> readState(const std::string& path) {
  auto [file, openErr] = platform::OpenRead(path);
  if (openErr) return {"", openErr};
  std::string bytes;
  char buffer[16384];
  for (;;) {
    auto [n, readErr] = file->Read(buffer, sizeof buffer);
    if (readErr) return {"", readErr};
    if (n == 0) break;
    bytes.append(buffer, n);
    if (static_cast<std::int64_t>(bytes.size()) > kMaxStateBytes) {
      return {"", platform::FileTooLargeError(path, static_cast<std::int64_t>(bytes.size()), kMaxStateBytes)};
    }
  }
  return {std::move(bytes), {}};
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
  out += childLine(state, running, now);
  std::string counts;
  for (const auto& [kind, count] : state["restarts"].items()) {
    if (!counts.empty()) counts += ", ";
    counts += base::EscapeUnprintable(kind) + " " + count.dump();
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
    if (const std::string analysis = end.value("analysis", ""); !analysis.empty()) {
      out += line(kMsgAnalysis, {base::EscapeUnprintable(analysis)});
    }
  }
  if (state.contains("wait") && state["wait"].is_object()) {
    const Json& wait = state["wait"];
    out += line(kMsgWait, {text(wait.value("until", Json())), text(wait.value("reason", Json()))});
  }
  if (state.contains("stop") && state["stop"].is_object()) out += line(kMsgStop, {text(state["stop"].value("cause", Json()))});
  if (state.contains("health") && state["health"].is_object()) out += healthLines(state["health"]);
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

  const std::string statePath = join(folder, "korvalen.state");
  auto [stateInfo, stateStatErr] = platform::Stat(statePath);
  if (stateStatErr) return {kStatusUnreadable, "", line(kMsgStateUnread, {stateStatErr.Text()})};
  std::optional<std::string> bytes;
  if (stateInfo) {
    auto [read, readErr] = readState(statePath);
    if (readErr) return {kStatusUnreadable, "", line(kMsgStateUnread, {readErr.Text()})};
    bytes = std::move(read);
  }
  return AnswerFor(bytes, {shown, statePath}, holder, json, now);
}

StatusAnswer AnswerFor(const std::optional<std::string>& bytes, const StatusPlace& place,
                       std::optional<std::int64_t> holder, bool json, Clock::time_point now) {
  const bool running = holder.has_value();
  const std::string& statePath = place.stateFile;
  Json state;
  if (bytes) {
    Parsed parsed = parseState(*bytes, statePath);
    if (!parsed.fault.empty()) return {kStatusUnreadable, "", parsed.fault};
    state = std::move(parsed.state);
    // A file left by an earlier korvalen, read before the one now holding
    // the lock has written its own: none yet.
    if (running && *holder != 0 && state["pid"].get<std::int64_t>() != *holder) state = Json();
  }

  const bool hasState = !state.is_null();
  int code = kStatusNotRunning;
  if (running) code = hasState && state["child"]["state"] == "running" ? kStatusChildRuns : kStatusChildDown;
  if (code == kStatusChildRuns && anyCheckFails(state)) code = kStatusCheckFails;
  StatusAnswer answer{code, "", ""};
  if (!running && !hasState) answer.err = line(kMsgNotRunning, {place.folder});
  try {
    // The summary is made in either form, so that both refuse the same files.
    const std::string text = hasState ? summary(state, running, now) : "";
    if (json) {
      Json out = {{"running", running}};
      if (hasState) {
        for (const auto& [key, value] : state.items()) out[key] = value;
      }
      answer.out = withoutRawControls(out.dump(-1, ' ', false, Json::error_handler_t::replace)) + "\n";
    } else if (hasState) {
      answer.out = text;
    } else if (running) {
      answer.out = line(kMsgKorvalenNoState, {std::to_string(*holder)});
    }
  } catch (const nlohmann::json::exception& e) {
    // A value of the wrong kind deeper in a file that passed the shape check.
    return {kStatusUnreadable, "", line(kMsgStateForeign, {statePath, base::EscapeUnprintable(e.what())})};
  }
  return answer;
}
}  // namespace state
