// Lookups that a deadline or a stop can abandon, and the connect that
// waits for one; the system's halves are in posix/probes.cpp and
// windows/probes.cpp.
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/probes.h"

namespace platform {

// One lookup, shared by its thread and by every Resolve waiting for it;
// whoever goes last frees it.
struct Resolver::Pending {
  const std::string host;
  const std::string port;
  std::mutex mu;
  std::condition_variable_any done;
  bool finished = false;                             // guarded by mu
  base::Result<std::vector<SocketAddress>> result;  // guarded by mu

  Pending(std::string host, std::string port) : host(std::move(host)), port(std::move(port)) {}
};

Resolver::Resolver(Lookup lookup) : lookup(std::move(lookup)) {}

Resolver::~Resolver() = default;

base::Result<std::vector<SocketAddress>> Resolver::Resolve(const std::string& host, const std::string& port,
                                                           Deadline deadline, std::stop_token stop) {
  std::shared_ptr<Pending> lookingUp;
  {
    std::lock_guard lock(mu);
    if (pending && pending->host == host && pending->port == port) {
      std::lock_guard pendingLock(pending->mu);
      if (!pending->finished) lookingUp = pending;
    }
    if (!lookingUp) {
      lookingUp = std::make_shared<Pending>(host, port);
      try {
        std::thread([p = lookingUp, lookup = lookup] {
          auto found = lookup(p->host, p->port);
          std::lock_guard pendingLock(p->mu);
          p->result = std::move(found);
          p->finished = true;
          p->done.notify_all();
        }).detach();
      } catch (const std::system_error& e) {
        return {{}, base::Error(std::string("lookup ") + host + ": " + e.what())};
      }
      pending = lookingUp;
    }
  }
  std::unique_lock lock(lookingUp->mu);
  if (lookingUp->done.wait_until(lock, stop, deadline, [&] { return lookingUp->finished; })) return lookingUp->result;
  return {{}, base::Error(stop.stop_requested() ? kCanceled : kTimedOut)};
}

Deadline ShareOfDeadline(Deadline deadline, std::size_t remaining) {
  const auto now = std::chrono::steady_clock::now();
  if (remaining <= 1 || deadline <= now) return deadline;
  return now + (deadline - now) / static_cast<std::int64_t>(remaining);
}

base::Result<std::unique_ptr<Connection>> Connect(Resolver& resolver, const std::string& host,
                                                  const std::string& port, Deadline deadline, std::stop_token stop) {
  auto [addresses, err] = resolver.Resolve(host, port, deadline, stop);
  if (err) return {nullptr, err};
  return ConnectToAny(addresses, host + ":" + port, deadline, stop);
}
}  // namespace platform
