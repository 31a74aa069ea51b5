#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

// Pieces shared by the POSIX sources of the platform layer.
namespace platform::posix {

// Owns one descriptor and closes it when it goes, so every early return
// releases what was opened. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  // Closes the held descriptor, if any, and takes `other` instead. The
  // close's result is dropped: nothing was written through these.
  void Reset(int other = -1);
  int Release() { return std::exchange(fd, -1); }

 private:
  int fd = -1;
};

// The system's message for an errno value, e.g. "No such file or directory".
std::string SystemMessage(int errnoValue);

// "<op> <path>: <system message>", the form of every file error.
base::Error PathError(std::string_view op, std::string_view path, int errnoValue);

}  // namespace platform::posix
