/*
 * Builds the lines that describe the configured health checks and limits, in a fixed order: http,
 * tcp, command, memory, silence, start period. An empty string or a number not above zero leaves
 * its line out, so a config with nothing set gives an empty list.
 */
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/health/checks.h"
#include "internal/health/monitor.h"
#include "internal/health/wording.h"

namespace health {
namespace {
constexpr const char* kMsgCheck = "Проверка здоровья: %s, интервал %d сек, таймаут %d сек, перезапуск после %d %s подряд";
constexpr const char* kMsgMemory = "Предел памяти: %d МиБ";
constexpr const char* kMsgSilence = "Перезапуск при отсутствии вывода дольше %d сек";
constexpr const char* kMsgStartPeriod = "Период запуска: %d сек";
}  // namespace

std::vector<std::string> BannerLines(const configs::Config& config) {
  const auto& h = config.Health;
  std::vector<std::string> lines;
  // Interval, timeout and failure count are shared settings, so they are repeated on the line of
  // each configured check.
  const auto check = [&](const std::string& name) {
    lines.push_back(base::Format(kMsgCheck, {name, std::to_string(h.Interval), std::to_string(h.Timeout),
                                             std::to_string(h.Failures), FailuresAfter(h.Failures)}));
  };
  if (!h.Http.empty()) check("http " + h.Http);
  if (!h.Tcp.empty()) check("tcp " + h.Tcp);
  if (!h.Command.empty()) check(CommandCheckName(h.Command, h.Args));
  if (h.MemoryLimit > 0) lines.push_back(base::Format(kMsgMemory, {std::to_string(h.MemoryLimit)}));
  if (h.Silence > 0) lines.push_back(base::Format(kMsgSilence, {std::to_string(h.Silence)}));
  // Silence does not count here: with only Silence and StartPeriod set, the start period line is
  // left out.
  const bool periodic = !h.Http.empty() || !h.Tcp.empty() || !h.Command.empty() || h.MemoryLimit > 0;
  if (periodic && h.StartPeriod > 0) lines.push_back(base::Format(kMsgStartPeriod, {std::to_string(h.StartPeriod)}));
  return lines;
}
}  // namespace health
