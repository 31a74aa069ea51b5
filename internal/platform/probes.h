#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/error.h"

// What the health checks need from the operating system: a client
// connection with a deadline (no listening socket, ever), and the memory of
// a child's tree. Two implementations: posix/probes.cpp and windows/probes.cpp.
namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// The error of a connect, send or receive that `deadline` ended, and of one
// that a stop request ended.
inline constexpr const char* kTimedOut = "i/o timeout";
inline constexpr const char* kCanceled = "context canceled";

// One client connection. Each call returns by its deadline, or within a
// quarter of a second of a stop request; one thread uses it at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends all of `bytes`.
  virtual base::Error Send(std::string_view bytes, Deadline deadline, std::stop_token stop) = 0;
  // What has arrived, at most `capacity` bytes, once something has; 0 when
  // the peer has closed the connection.
  virtual base::Result<std::size_t> Receive(char* buffer, std::size_t capacity, Deadline deadline,
                                            std::stop_token stop) = 0;
};

// Resolves `host` (a name waits for the system's resolver, which no deadline
// cuts short; a check connects to an address near by) and connects to
// `port` on the first address that accepts. The error is kTimedOut,
// kCanceled, or the system's reason ("connect 127.0.0.1:8080: Connection
// refused").
base::Result<std::unique_ptr<Connection>> Connect(const std::string& host, const std::string& port,
                                                  Deadline deadline, std::stop_token stop);

}  // namespace platform
