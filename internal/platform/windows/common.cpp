/*
 * Converts text between UTF-8, UTF-16 and other code pages through the system's converters, and
 * turns Win32 error codes into readable errors. PathError and CallError put their prefix before
 * SystemMessage, which itself goes through Narrow. Each conversion asks for the length first and
 * then fills a buffer of that size. AppendCodePage tries the whole input strictly and goes
 * sequence by sequence when that fails.
 */
#include "internal/platform/windows/common.h"

#include <windows.h>

#include <algorithm>

#include "internal/base/utf8.h"

namespace platform::win {

std::wstring Widen(std::string_view utf8) {
  // The system call fails for a length of 0, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The length is passed because a string_view need not end in NUL; n therefore counts no
  // terminator either.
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
  for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer here,
    // hence the cast of &buffer; LocalFree must release it.
    const DWORD n = ::FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                                     nullptr);
    if (n == 0) continue;
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
    // Copied before LocalFree, since `text` only views the buffer.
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
  // Folding INVALID_HANDLE_VALUE into null leaves one empty state for Valid and the destructor to
  // test.
  handle = other == INVALID_HANDLE_VALUE ? nullptr : other;
}

namespace {
// The longest sequence of any code page: GB18030 uses four bytes.
constexpr int kMaxSequenceBytes = 4;

// Decodes `bytes` in one call with `flags`; false when that fails.
bool decode(unsigned page, DWORD flags, std::string_view bytes, std::u16string& out) {
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(page, flags, bytes.data(), size, nullptr, 0);
  // Nothing has been appended yet, so AppendCodePage can try the same bytes again with the same
  // `out`.
  if (n <= 0) return false;
  const std::size_t used = out.size();
  out.resize(used + static_cast<std::size_t>(n));
  ::MultiByteToWideChar(page, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + used), n);
  return true;
}

// False when some byte is invalid in `page`.
bool decodeStrict(unsigned page, std::string_view bytes, std::u16string& out) {
  return decode(page, MB_ERR_INVALID_CHARS, bytes, out);
}
}  // namespace

void AppendCodePage(unsigned page, std::string_view bytes, std::u16string& out) {
  if (bytes.empty()) return;
  if (!::IsValidCodePage(page) || page == CP_UTF8) return base::AppendUtf16(bytes, out);
  if (decodeStrict(page, bytes, out)) return;
  // A few pages (ISO-2022 and the like) take no strictness flag at all:
  // whatever the system makes of them is all there is.
  if (::GetLastError() == ERROR_INVALID_FLAGS && decode(page, 0, bytes, out)) return;
  // Some byte is invalid: find the shortest valid sequence at each place.
  while (!bytes.empty()) {
    int length = 1;
    const int most = std::min<int>(kMaxSequenceBytes, static_cast<int>(bytes.size()));
    // A successful try has already appended its text. In page 932 the bytes 82 A0 fail at length
    // 1, a lone lead byte, and give U+3042 at length 2.
    while (length <= most && !decodeStrict(page, bytes.substr(0, static_cast<std::size_t>(length)), out)) {
      ++length;
    }
    if (length > most) {
      out += u'\uFFFD';
      // Dropping a single byte keeps the loop moving and lets the next byte start a sequence of
      // its own.
      length = 1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
}

}  // namespace platform::win
