/*
 * Converts text between UTF-8 and UTF-16, words Windows error codes and owns handles. PathError
 * and CallError put their context before the text from SystemMessage, which Narrow turns into
 * UTF-8. Utf8Carry passes complete sequences to Widen and keeps a cut one for the next call, so a
 * stream's blocks must go through one instance in order.
 */
#include "internal/platform/common_windows.h"

#include <windows.h>

namespace platform::win {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // A call without a buffer only measures. It reports an error for length zero, hence the early
  // return above.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemMessage(unsigned long code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // US English first; 0 lets the system choose a language when that text is not installed.
  for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                                     nullptr);
    if (n == 0) continue;
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
    // Copied before LocalFree, because `text` only views the system's buffer.
    std::string message = Narrow(text);
    ::LocalFree(buffer);
    return message;
  }
  return "winapi error #" + std::to_string(code);
}

base::Error PathError(std::string_view op, std::string_view path, unsigned long code) {
  return base::Error(std::string(op) + " " + std::string(path) + ": " + SystemMessage(code));
}

base::Error CallError(std::string_view call, unsigned long code) {
  return base::Error(std::string(call) + ": " + SystemMessage(code));
}

void UniqueHandle::Reset(void* other) {
  if (handle != nullptr) ::CloseHandle(handle);
  // Both failure values of the Windows calls end up as null, so one test is enough before closing.
  handle = other == INVALID_HANDLE_VALUE ? nullptr : other;
}

std::wstring Utf8Carry::Convert(std::string_view block) {
  std::string text = std::move(tail);
  tail.clear();
  text.append(block);
  // Look back over at most three bytes for the lead byte of the last
  // sequence; if the sequence it starts runs past the end, hold it back.
  const std::size_t limit = text.size() < 3 ? text.size() : 3;
  for (std::size_t back = 1; back <= limit; ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: keep looking
    std::size_t length = 1;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    // For a block ending in E2 9C, `back` is 2 at E2 and `length` is 3, so both bytes wait. With
    // 93 after them `back` is 3 and nothing is held.
    if (length > back) {
      tail = text.substr(text.size() - back);
      text.resize(text.size() - back);
    }
    break;
  }
  return Widen(text);
}

}  // namespace platform::win
