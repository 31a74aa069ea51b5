// Standard output and standard error on Windows. A console shows only what
// it gets as UTF-16 correctly (raw UTF-8 comes out in the OEM code page), so
// console text goes through WriteConsoleW; redirected output stays UTF-8.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "internal/platform/windows/common.h"
#include "internal/platform/console_text.h"
#include "internal/platform/platform.h"

namespace platform {
namespace win {
namespace {
// Old consoles fail on very large writes; well below their limit.
constexpr std::size_t kConsoleChunk = 8192;

// A pipe whose reader has gone, or a handle that is no longer there.
bool gone(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED ||
         code == ERROR_INVALID_HANDLE;
}

class HandleWriter : public base::Writer {
 public:
  HandleWriter(HANDLE handle, std::string name)
      : handle(handle), name(std::move(name)), decoder(decodeLegacyLine) {
    DWORD mode = 0;
    // GetFileType is no use here: it says "character device" for NUL too.
    console = handle != nullptr && ::GetConsoleMode(handle, &mode);
  }

  base::WriteResult Write(std::string_view block) override {
    // One block at a time, so blocks of different threads never interleave.
    std::lock_guard lock(mu);
    if (console) return writeConsole(block);
    std::size_t done = 0;
    while (done < block.size()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(block.size() - done, 1u << 30));
      DWORD n = 0;
      if (!::WriteFile(handle, block.data() + done, want, &n, nullptr)) return failed(done);
      done += n;
    }
    return {done, {}};
  }

  bool Closed() const override { return closed.load(); }

 private:
  base::WriteResult failed(std::size_t done) {
    const DWORD code = ::GetLastError();
    if (gone(code)) closed.store(true);
    return {done, PathError("write", name, code)};
  }

  // A child line that is not UTF-8 is shown in the page the console would
  // show it in had the child written it there itself. Asked again for every
  // such line: a batch file's chcp changes the page while we run.
  static void decodeLegacyLine(std::string_view bytes, std::u16string& out) {
    AppendCodePage(LegacyConsolePage(::GetConsoleOutputCP(), ::GetOEMCP()), bytes, out);
  }

  base::WriteResult writeConsole(std::string_view block) {
    const std::u16string decoded = decoder.Decode(block);
    // wchar_t is UTF-16 here: the decoded text goes to the console as it is.
    const std::wstring_view text(reinterpret_cast<const wchar_t*>(decoded.data()), decoded.size());
    std::size_t done = 0;
    while (done < text.size()) {
      std::size_t chunk = std::min(text.size() - done, kConsoleChunk);
      // Never part a surrogate pair between two calls.
      if (chunk < text.size() - done && IS_HIGH_SURROGATE(text[done + chunk - 1])) --chunk;
      DWORD n = 0;
      if (!::WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(chunk), &n, nullptr) || n == 0) {
        return failed(0);
      }
      done += n;
    }
    // Bytes held back for the next block are taken all the same.
    return {block.size(), {}};
  }

  std::mutex mu;
  std::atomic<bool> closed{false};
  HANDLE handle;
  std::string name;
  bool console = false;
  ConsoleDecoder decoder;
};
}  // namespace

std::unique_ptr<base::Writer> NewHandleWriter(void* handle, std::string name) {
  return std::make_unique<HandleWriter>(handle, std::move(name));
}
}  // namespace win

// Never destroyed: threads that outlive main may still log.
base::Writer& Stdout() {
  static base::Writer* const writer =
      win::NewHandleWriter(::GetStdHandle(STD_OUTPUT_HANDLE), "/dev/stdout").release();
  return *writer;
}

base::Writer& Stderr() {
  static base::Writer* const writer =
      win::NewHandleWriter(::GetStdHandle(STD_ERROR_HANDLE), "/dev/stderr").release();
  return *writer;
}
}  // namespace platform
