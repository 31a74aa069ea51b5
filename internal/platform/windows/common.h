#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/writer.h"
#include "internal/platform/platform.h"

// Pieces shared by the Windows sources of the platform layer and their tests.
// Handles are void* and error codes unsigned long here, so this header needs
// no <windows.h>.
namespace platform::win {

// UTF-8 to UTF-16 and back, next to every system call. Invalid input becomes
// U+FFFD rather than an error: a path or message is still worth showing.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code: in US English when the system has
// it, else in its default language, trailing line breaks removed; "winapi
// error #N" when it has no text at all.
std::string SystemMessage(unsigned long code);

// "<op> <path>: <message>", the form of every file error.
base::Error PathError(std::string_view op, std::string_view path, unsigned long code);
// "<call>: <message>", for a failing system call without a path.
base::Error CallError(std::string_view call, unsigned long code);

// Owns one handle and closes it when it goes, so every early return releases
// what was opened. Null and INVALID_HANDLE_VALUE both hold nothing.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* handle) { Reset(handle); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  void* Get() const { return handle; }
  bool Valid() const { return handle != nullptr; }
  // Closes the held handle, if any, and takes `other` instead.
  void Reset(void* other = nullptr);
  void* Release() { return std::exchange(handle, nullptr); }

 private:
  void* handle = nullptr;
};

// Appends `bytes` in code page `page` as UTF-16. A byte the page cannot
// decode becomes one U+FFFD and the byte after it is looked at afresh, rather
// than whatever the system puts in its place; a page the system does not have
// decodes as UTF-8 by the same rule.
void AppendCodePage(unsigned page, std::string_view bytes, std::u16string& out);

// A writer over a standard handle, as Stdout and Stderr use it: a console
// gets the text through WriteConsoleW, anything else (pipe, file, NUL) the
// bytes unchanged. Errors read "write <name>: <message>".
std::unique_ptr<base::Writer> NewHandleWriter(void* handle, std::string name);

// The stream over the read end of a child's pipe, which it then owns. Read
// errors read "read <name>: <message>".
std::unique_ptr<Stream> NewPipeStream(void* readEnd, std::string name);

}  // namespace platform::win
