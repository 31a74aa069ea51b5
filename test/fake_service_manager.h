#pragma once
// A service manager's side of the readiness protocol, for the end-to-end
// tests on POSIX: the socket korvalen sends to, and the variable that names it.
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace test_notify {
// A Unix datagram socket standing in for the service manager.
class FakeManager {
 public:
  // `name`: a path, or "@name" for the abstract namespace.
  explicit FakeManager(const std::string& name) : name(name) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~FakeManager() {
    ::close(fd);
    if (name[0] == '/') ::unlink(name.c_str());
  }
  bool Bound() const { return bound; }

  // The next datagram, waiting up to `limit` for it.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Every datagram until `last` has come (or none has for 30 s).
  std::vector<std::string> ReceiveThrough(const std::string& last) {
    std::vector<std::string> got;
    while (auto message = Receive(std::chrono::seconds(30))) {
      got.push_back(*message);
      if (message->find(last) != std::string::npos) break;
    }
    return got;
  }

 private:
  std::string name;
  int fd = -1;
  bool bound = false;
};

// NOTIFY_SOCKET for the korvalen that a test starts, and for nobody after.
struct NotifySocketVariable {
  explicit NotifySocketVariable(const std::string& value) { ::setenv("NOTIFY_SOCKET", value.c_str(), 1); }
  ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
};
}  // namespace test_notify
