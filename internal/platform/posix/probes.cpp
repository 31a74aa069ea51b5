// The health checks' client connections over POSIX sockets: non-blocking,
// each wait a poll of at most a quarter second so a stop is seen in time.
#include "internal/platform/probes.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "internal/platform/posix/descriptor.h"

namespace platform {
namespace {
using posix::SystemMessage;
using posix::UniqueFd;

constexpr auto kStopSlice = std::chrono::milliseconds(250);

// Ready means poll reported something, which may be an error or a hang-up rather than the event
// asked for; the send, recv or getsockopt that follows brings out which. Failed leaves poll's
// errno in place for waitedError.
enum class Waited { Ready, TimedOut, Canceled, Failed };

// Waits for `events` on `fd` until the deadline, in slices that look at
// the stop request between them. What had arrived by the stop is still
// taken: a stop that comes as the peer answers does not lose the answer.
Waited await(int fd, short events, Deadline deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) {
      // A zero timeout makes this a last look that cannot block.
      pollfd p{fd, events, 0};
      return ::poll(&p, 1, 0) > 0 ? Waited::Ready : Waited::Canceled;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return Waited::TimedOut;
    const auto slice = std::min<std::chrono::nanoseconds>(left, kStopSlice);
    pollfd p{fd, events, 0};
    // Rounded up, because a rest of 0.4 ms cut down to 0 would make poll return at once and the
    // loop spin until the deadline. With 600 ms left the waits are about 250, 250 and 100 ms.
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return Waited::Ready;
    // An interrupted or empty wait goes round again, and the time left is worked out anew from the
    // fixed deadline, so signals cannot stretch it.
    if (n < 0 && errno != EINTR) return Waited::Failed;
  }
}

// Call it straight after await: the default case reads errno, which any call in between may
// overwrite.
base::Error waitedError(Waited waited, const char* call) {
  switch (waited) {
    case Waited::TimedOut: return base::Error(kTimedOut);
    case Waited::Canceled: return base::Error(kCanceled);
    default: return base::Error(std::string(call) + ": " + SystemMessage(errno));
  }
}

// Owns a connected socket that must be non-blocking: both methods try the call first and wait only
// when it cannot go on, so the deadline and the stop count only then.
class SocketConnection : public Connection {
 public:
  explicit SocketConnection(UniqueFd fd) : fd(std::move(fd)) {}

  // Succeeds only once the kernel has taken every byte: if it takes 600 of 1000, the loop goes on
  // with the last 400. After an error, part of the data may already be out.
  base::Error Send(std::string_view bytes, Deadline deadline, std::stop_token stop) override {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
      // the process; this way it is an ordinary EPIPE error.
      const ssize_t n = ::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return base::Error("send: " + SystemMessage(errno));
      }
      if (const Waited w = await(fd.Get(), POLLOUT, deadline, stop); w != Waited::Ready) return waitedError(w, "poll");
    }
    return {};
  }

  base::Result<std::size_t> Receive(char* buffer, std::size_t capacity, Deadline deadline,
                                    std::stop_token stop) override {
    for (;;) {
      const ssize_t n = ::recv(fd.Get(), buffer, capacity, 0);
      // Zero without an error is the peer's orderly end of the stream. A capacity of 0 would look
      // the same.
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return {0, base::Error("recv: " + SystemMessage(errno))};
      }
      if (const Waited w = await(fd.Get(), POLLIN, deadline, stop); w != Waited::Ready) {
        return {0, waitedError(w, "poll")};
      }
    }
  }

 private:
  UniqueFd fd;
};

// One address: a non-blocking connect, its end awaited.
base::Result<UniqueFd> connectTo(const SocketAddress& address, const std::string& where, Deadline deadline,
                                 const std::stop_token& stop) {
  UniqueFd fd(::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol));
  if (!fd.Valid()) return {{}, base::Error("socket: " + SystemMessage(errno))};
  const auto* peer = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(fd.Get(), peer, static_cast<socklen_t>(address.bytes.size())) != 0) {
    if (errno != EINPROGRESS) return {{}, base::Error("connect " + where + ": " + SystemMessage(errno))};
    if (const Waited w = await(fd.Get(), POLLOUT, deadline, stop); w != Waited::Ready) {
      return {{}, waitedError(w, "poll")};
    }
    // Writable only means the attempt is over, refused or not; SO_ERROR holds its outcome.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError != 0) return {{}, base::Error("connect " + where + ": " + SystemMessage(soError))};
  }
  return {std::move(fd), {}};
}
}  // namespace

// Blocks for as long as the resolver takes; neither a deadline nor a stop reaches it.
base::Result<std::vector<SocketAddress>> SystemLookup(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return {{}, base::Error("lookup " + host + ": " + ::gai_strerror(rc))};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // The address bytes are copied, since freeaddrinfo releases the list they lie in.
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
  }
  ::freeaddrinfo(found);
  return {std::move(addresses), {}};
}

base::Result<std::unique_ptr<Connection>> ConnectToAny(const std::vector<SocketAddress>& addresses,
                                                       const std::string& where, Deadline deadline,
                                                       std::stop_token stop) {
  // Returned as it stands when the list is empty.
  base::Error last("lookup " + where + ": no address");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The count covers this address and those still to come: 3, 2, 1 for three addresses.
    const Deadline share = ShareOfDeadline(deadline, addresses.size() - i);
    auto [fd, err] = connectTo(addresses[i], where, share, stop);
    if (!err) return {std::make_unique<SocketConnection>(std::move(fd)), {}};
    last = err;
    // An address that used up only its own share does not end the loop; the next one is tried.
    if (err.Text() == kCanceled || std::chrono::steady_clock::now() >= deadline) break;
  }
  return {nullptr, last};
}
}  // namespace platform
