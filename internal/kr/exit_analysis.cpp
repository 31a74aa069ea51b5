#include "internal/kr/exit_analysis.h"

namespace kr {
std::string describeExitCode(std::int64_t exitCode) {
  switch (exitCode) {
    case 0: return "Успешное завершение";
    case 1: return "Общая ошибка приложения";
    case 2: return "Неправильное использование команды или параметров";
    case 10: return "ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (запрос приложения)";
    case 126: return "Команда не может быть выполнена (проблема с правами)";
    case 127: return "Команда не найдена";
    case 128: return "Неправильный аргумент для exit";
    case 130: return "Прерывание по Ctrl+C (SIGINT)";
    case 137: return "Процесс принудительно убит (SIGKILL)";
    case 143: return "Процесс корректно завершён (SIGTERM)";
  }
  // Shells report a death by signal N as 128+N; one unsigned comparison
  // keeps negative codes out of the range.
  if (static_cast<std::uint64_t>(exitCode) - 129 <= 36) {
    return "Завершение по сигналу " + std::to_string(exitCode - 128);
  }
  return "Неизвестная ошибка";
}
}  // namespace kr
