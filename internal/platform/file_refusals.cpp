/*
 * Formats the refusals for a file that may not be opened or read; deciding that a path deserves
 * one is left to the caller.
 */
#include "internal/platform/file_refusals.h"

#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgLinkInPlace = "open %s: на месте файла ссылка, korvalen не открывает файлы через ссылки";
constexpr const char* kMsgNotRegular = "open %s: не обычный файл (папка, канал или устройство)";
constexpr const char* kMsgTooLarge = "read %s: размер %d байт больше допустимых %d";
}  // namespace

base::Error LinkInPlaceError(const std::string& path) { return base::Error(base::Format(kMsgLinkInPlace, {path})); }

base::Error NotRegularFileError(const std::string& path) { return base::Error(base::Format(kMsgNotRegular, {path})); }

// Both numbers reach the template as decimal text, the size found before the limit it exceeds.
base::Error FileTooLargeError(const std::string& path, std::int64_t size, std::int64_t maxBytes) {
  return base::Error(base::Format(kMsgTooLarge, {path, std::to_string(size), std::to_string(maxBytes)}));
}
}  // namespace platform
