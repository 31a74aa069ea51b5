#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

// What the health checks need from the operating system: a client
// connection with a deadline (no listening socket, ever), and the memory of
// a child's tree. Two implementations: posix/probes.cpp and windows/probes.cpp.
namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// The error of a lookup, connect, send or receive that `deadline` ended,
// and of one that a stop request ended.
inline constexpr const char* kTimedOut = "i/o timeout";
inline constexpr const char* kCanceled = "context canceled";

// One address a name stands for, as a socket connects to it.
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  std::string bytes;  // the sockaddr itself
};

// Turns a host and a port into addresses, for as long as that takes; the
// error reads "lookup <host>: <reason>".
using Lookup = std::function<base::Result<std::vector<SocketAddress>>(const std::string& host, const std::string& port)>;

// The system's resolver (getaddrinfo), which no deadline cuts short.
base::Result<std::vector<SocketAddress>> SystemLookup(const std::string& host, const std::string& port);

// Runs lookups on threads of their own, so a resolver that does not answer
// holds up nothing: a lookup that the deadline or a stop ends is abandoned,
// its late result dropped. A lookup still under way for the same host and
// port is waited for again rather than started twice, so a deaf resolver
// costs one thread, not one per check.
class Resolver {
 public:
  explicit Resolver(Lookup lookup = SystemLookup);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses, or kTimedOut, kCanceled or the lookup's error.
  base::Result<std::vector<SocketAddress>> Resolve(const std::string& host, const std::string& port,
                                                   Deadline deadline, std::stop_token stop);

 private:
  struct Pending;
  const Lookup lookup;
  std::mutex mu;
  std::shared_ptr<Pending> pending;  // guarded by mu: the last lookup started
};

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

// Connects to `port` on one of `addresses`, in their order. They share what
// is left until the deadline: each is given an equal part of it, so one
// that never answers leaves time for the next. The error is kTimedOut,
// kCanceled, or the system's reason ("connect 127.0.0.1:8080: Connection
// refused") for the last address tried.
base::Result<std::unique_ptr<Connection>> ConnectToAny(const std::vector<SocketAddress>& addresses,
                                                       const std::string& where, Deadline deadline,
                                                       std::stop_token stop);

// What one of `remaining` tries gets of the time left until `deadline`:
// an equal part; all of it for the last.
Deadline ShareOfDeadline(Deadline deadline, std::size_t remaining);

// Resolves `host` through `resolver` and connects, all within `deadline`.
base::Result<std::unique_ptr<Connection>> Connect(Resolver& resolver, const std::string& host,
                                                  const std::string& port, Deadline deadline, std::stop_token stop);

}  // namespace platform
