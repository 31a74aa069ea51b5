#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace base {
// An error as a value: empty when all went well, otherwise a text. Causes are
// folded into the text; nothing is attached for inspection.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : set(true), text(std::move(text)) {}

  // True when this holds an error.
  explicit operator bool() const { return set; }
  // The message; empty for no error.
  const std::string& Text() const { return text; }
  // The phrase, ": " and this error's text. Wrapping no error gives no error.
  Error Wrap(std::string_view phrase) const {
    if (!set) return {};
    return Error(std::string(phrase) + ": " + text);
  }

 private:
  bool set = false;
  std::string text;
};

// A value or an error; the value is meaningful only without an error.
template <class T>
struct Result {
  T value{};
  Error err;
};
}  // namespace base
