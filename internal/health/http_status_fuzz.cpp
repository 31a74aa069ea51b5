// Feeds arbitrary answers to the http check's status reader, whole and cut
// in two as they may arrive. Whatever the bytes: no crash, no hang, a
// verdict once nothing more comes, and what is decided early never changes
// when more bytes follow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/health/http_status.h"
#include "test/fuzz_targets.h"

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

int fuzz_targets::HttpStatus(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Byte 0 picks where the answer is cut: what had arrived at one receive.
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = answer.empty() ? 0 : data[0] % (answer.size() + 1);
  using Kind = health::HttpStatus::Kind;

  const health::HttpStatus whole = health::ReadFinalStatus(answer, true);
  check(whole.kind != Kind::Incomplete);
  check(whole.line.find('\n') == std::string::npos);
  check(answer.find(whole.line) != std::string_view::npos);
  if (whole.kind == Kind::Final) {
    check(whole.line.starts_with("HTTP/"));
    check(whole.code >= 0 && whole.code <= 999 && (whole.code < 100 || whole.code > 199));
  } else {
    check(whole.code == 0);
  }

  const health::HttpStatus early = health::ReadFinalStatus(answer.substr(0, cut), false);
  check(early.kind != Kind::Closed);
  if (early.kind != Kind::Incomplete) {
    check(early.kind == whole.kind && early.code == whole.code && early.line == whole.line);
  }
  return 0;
}

#ifdef KORVALEN_FUZZ_ENTRY
// libFuzzer's entry point; the regression test calls the target itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_targets::HttpStatus(data, size);
}
#endif
