/*
 * Hands an operator's request to a running korvalen and turns the outcome into one line of text
 * and an exit code. Both entry points go through ask, which looks up the lock holder, turns down a
 * missing or stopping one, calls the send function and only then writes the success line. The two
 * differ in the functions they pass in, and SendSignal also parses the signal name before any
 * lookup.
 */
#include "internal/control/request.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "internal/base/format.h"

namespace control {
namespace {
constexpr const char* kMsgRestartTaken = "Запрос на перезапуск принят (korvalen PID: %d)\n";
constexpr const char* kMsgReloadTaken = "Запрос на перечитывание конфигурации принят (korvalen PID: %d)\n";
constexpr const char* kMsgNotRunning = "korvalen в папке %s не запущен\n";
constexpr const char* kMsgStopping = "korvalen в папке %s останавливается, запрос не принят\n";
constexpr const char* kMsgNotSent = "Не удалось передать запрос korvalen в папке %s: %v\n";
constexpr const char* kMsgSignalTaken = "Сигнал %s передан приложению (korvalen PID: %d)\n";
constexpr const char* kMsgBadSignal = "-signal: %s\n";
// Kept apart from the 1 that fail returns by default, so a caller can tell a bad signal name from
// a request that did not get through.
constexpr int kUsageError = 2;

// The folder by its full path, as the operator reads it best.
std::string fullPath(const std::string& folder) {
  // With an error code absolute does not throw; on failure the folder is shown as it was given.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::u8path(folder), ec);
  if (ec) return folder;
  const auto text = absolute.lexically_normal().u8string();
  std::string path(text.begin(), text.end());
  // Normalizing can leave a trailing separator: "/srv/app/." becomes "/srv/app/" and is cut to
  // "/srv/app". The size check keeps a bare "/" whole.
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

int fail(base::Writer& err, const char* format, std::initializer_list<std::string_view> args, int code = 1) {
  err.Write(base::Format(format, args));
  return code;
}

// Finds the korvalen of `folder` and hands it what `send` sends; the line
// of `taken` on `out` when that worked.
int ask(const std::string& folder, const std::string& lockName, base::Writer& out, base::Writer& err,
        const std::function<base::Error(const std::string&, const platform::LockHolder&)>& send,
        const std::function<std::string(const platform::LockHolder&)>& taken) {
  const std::string shown = fullPath(folder);
  const auto lockPath = (std::filesystem::u8path(folder) / std::filesystem::u8path(lockName)).u8string();
  // The error is checked before the holder, so a failed lookup is not reported as "not running".
  auto [holder, findErr] = platform::FindLockHolder(std::string(lockPath.begin(), lockPath.end()));
  if (findErr) return fail(err, kMsgNotSent, {shown, findErr.Text()});
  if (!holder) return fail(err, kMsgNotRunning, {shown});
  if (holder->stopping) return fail(err, kMsgStopping, {shown});
  if (base::Error sendErr = send(shown, *holder)) return fail(err, kMsgNotSent, {shown, sendErr.Text()});
  out.Write(taken(*holder));
  return 0;
}
}  // namespace

int SendRequest(platform::Request request, const std::string& folder, const std::string& lockName,
                base::Writer& out, base::Writer& err) {
  return ask(
      folder, lockName, out, err,
      [&](const std::string& shown, const platform::LockHolder& holder) {
        return platform::SendRequest(shown, holder, request);
      },
      [&](const platform::LockHolder& holder) {
        // Any request other than Restart gets the reload line, so a new kind needs a branch of its
        // own.
        const char* taken = request == platform::Request::Restart ? kMsgRestartTaken : kMsgReloadTaken;
        return base::Format(taken, {std::to_string(holder.pid)});
      });
}

int SendSignal(std::string_view name, const std::string& folder, const std::string& lockName, base::Writer& out,
               base::Writer& err) {
  const auto parsed = platform::ParseRequestSignal(name);
  if (parsed.err) return fail(err, kMsgBadSignal, {parsed.err.Text()}, kUsageError);
  // A reference into parsed, which outlives the call to ask and both functions that capture it.
  const auto& signal = parsed.value;
  return ask(
      folder, lockName, out, err,
      [&](const std::string& shown, const platform::LockHolder& holder) {
        return platform::SendSignalRequest(shown, holder, signal);
      },
      [&](const platform::LockHolder& holder) {
        return base::Format(kMsgSignalTaken, {signal.name, std::to_string(holder.pid)});
      });
}
}  // namespace control
