// The health checks' client connections over Winsock: non-blocking sockets
// that no child inherits, each wait a select of at most a quarter second so
// a stop is seen in time. select rather than WSAPoll, which older systems
// let miss a refused connect.
#include "internal/platform/probes.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "internal/platform/windows/common.h"

namespace platform {
namespace {
using win::SystemMessage;

// Caps one select, not the whole wait: with 600 ms left and no stop, await sleeps about 250, 250
// and then 100 ms.
constexpr auto kStopSlice = std::chrono::milliseconds(250);

// Ready means only that select reported the socket, in either set, so a failed connect also ends
// as Ready and the caller must ask the socket what happened.
enum class Waited { Ready, TimedOut, Canceled, Failed };

// The static's initialiser runs once, even when threads race to it, and its code is kept, so a
// failed startup is reported again to every later caller. WSAStartup hands back its error
// directly; WSAGetLastError would not do here.
base::Error startupError() {
  static int err = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (err != 0) return base::Error("WSAStartup: " + SystemMessage(static_cast<unsigned long>(err)));
  return {};
}

// Waits until `s` can be written (`forWrite`; a connect's failure shows in
// the exception set) or read, until the deadline, in slices that look at
// the stop request between them. What had arrived by the stop is still
// taken: a stop that comes as the peer answers does not lose the answer.
Waited await(SOCKET s, bool forWrite, Deadline deadline, const std::stop_token& stop) {
  for (;;) {
    // Read once per turn, before select: a stop seen here turns this turn into a last poll with
    // zero timeout, and it passes over the deadline check, so Canceled wins over TimedOut.
    const bool stopped = stop.stop_requested();
    const auto left = deadline - std::chrono::steady_clock::now();
    if (!stopped && left <= std::chrono::nanoseconds::zero()) return Waited::TimedOut;
    // Rounded up, because a rest of 400 ns cut down to 0 µs would make select return at once and
    // the loop spin until the deadline.
    const auto slice = stopped ? std::chrono::microseconds::zero()
                               : std::chrono::ceil<std::chrono::microseconds>(std::min<std::chrono::nanoseconds>(left, kStopSlice));
    // Built anew each turn, since select overwrites the sets with its answer.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000)};
    const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (n > 0) return Waited::Ready;
    // Tested before SOCKET_ERROR, so a last poll that fails still counts as a cancel. Without a
    // stop, n == 0 just starts the next slice.
    if (stopped) return Waited::Canceled;
    if (n == SOCKET_ERROR) return Waited::Failed;
  }
}

// Call it straight after await: the default case reads the thread's last Winsock error, which
// another socket call could replace.
base::Error waitedError(Waited waited) {
  switch (waited) {
    case Waited::TimedOut: return base::Error(kTimedOut);
    case Waited::Canceled: return base::Error(kCanceled);
    default: return win::CallError("select", static_cast<unsigned long>(::WSAGetLastError()));
  }
}

// Owns a connected, non-blocking socket and closes it when destroyed. Both transfers try the call
// first and wait only on WSAEWOULDBLOCK, so deadline and stop count only once the socket would
// block.
class SocketConnection : public Connection {
 public:
  explicit SocketConnection(SOCKET s) : s(s) {}
  ~SocketConnection() override { ::closesocket(s); }

  base::Error Send(std::string_view bytes, Deadline deadline, std::stop_token stop) override {
    while (!bytes.empty()) {
      // The cap keeps the length within int; 150000 bytes go out as at most 65536, 65536 and
      // 18928, fewer at a time when send takes only part. After an error, earlier chunks may
      // already have been sent.
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
      const int n = ::send(s, bytes.data(), chunk, 0);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return win::CallError("send", static_cast<unsigned long>(code));
      if (const Waited w = await(s, true, deadline, stop); w != Waited::Ready) return waitedError(w);
    }
    return {};
  }

  base::Result<std::size_t> Receive(char* buffer, std::size_t capacity, Deadline deadline,
                                    std::stop_token stop) override {
    for (;;) {
      const int n = ::recv(s, buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 16)), 0);
      // Zero bytes without an error is the peer's orderly close, not a reason to wait.
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      const int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return {0, win::CallError("recv", static_cast<unsigned long>(code))};
      if (const Waited w = await(s, false, deadline, stop); w != Waited::Ready) return {0, waitedError(w)};
    }
  }

 private:
  SOCKET s;
};

// One address: a non-blocking connect, its end awaited. The socket is
// closed on every way out but success.
base::Result<SOCKET> connectTo(const SocketAddress& address, const std::string& where, Deadline deadline,
                               const std::stop_token& stop) {
  SOCKET s = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {INVALID_SOCKET, win::CallError("socket", static_cast<unsigned long>(::WSAGetLastError()))};
  // The error is built as the argument, so its code is read before closesocket can change it.
  const auto fail = [&](base::Error err) {
    ::closesocket(s);
    return base::Result<SOCKET>{INVALID_SOCKET, std::move(err)};
  };
  u_long nonBlocking = 1;
  // Must come before connect, which would otherwise block past both deadline and stop.
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    return fail(win::CallError("ioctlsocket", static_cast<unsigned long>(::WSAGetLastError())));
  }
  const auto* peer = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(s, peer, static_cast<int>(address.bytes.size())) != 0) {
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return fail(win::CallError("connect " + where, static_cast<unsigned long>(code)));
    if (const Waited w = await(s, true, deadline, stop); w != Waited::Ready) return fail(waitedError(w));
    // Ready does not tell success from failure; SO_ERROR does, with 0 for connected and, say,
    // WSAECONNREFUSED for a refusal.
    int soError = 0;
    int length = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0) {
      soError = ::WSAGetLastError();
    }
    if (soError != 0) return fail(win::CallError("connect " + where, static_cast<unsigned long>(soError)));
  }
  return {s, {}};
}
}  // namespace

base::Result<std::vector<SocketAddress>> SystemLookup(const std::string& host, const std::string& port) {
  if (base::Error err = startupError()) return {{}, err};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  if (const int rc = ::GetAddrInfoW(win::Widen(host).c_str(), win::Widen(port).c_str(), &hints, &found); rc != 0) {
    return {{}, win::CallError("lookup " + host, static_cast<unsigned long>(rc))};
  }
  std::vector<SocketAddress> addresses;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    // Copied with its explicit length, as a sockaddr holds zero bytes, and before FreeAddrInfoW
    // releases the original.
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
  }
  ::FreeAddrInfoW(found);
  return {std::move(addresses), {}};
}

// Tries the addresses in their order and returns the first that connects; if none does, the error
// is that of the last one tried.
base::Result<std::unique_ptr<Connection>> ConnectToAny(const std::vector<SocketAddress>& addresses,
                                                       const std::string& where, Deadline deadline,
                                                       std::stop_token stop) {
  if (base::Error err = startupError()) return {nullptr, err};
  // Survives only when the list is empty, as each failed attempt replaces it.
  base::Error last("lookup " + where + ": no address");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The count includes the current address: for three addresses it is 3, 2, then 1.
    const Deadline share = ShareOfDeadline(deadline, addresses.size() - i);
    auto [s, err] = connectTo(addresses[i], where, share, stop);
    if (!err) return {std::make_unique<SocketConnection>(s), {}};
    last = err;
    // A timeout of one share moves on to the next address; only a cancel or the end of the overall
    // deadline stops the loop. The comparison needs waitedError's cancel text to arrive unwrapped.
    if (err.Text() == kCanceled || std::chrono::steady_clock::now() >= deadline) break;
  }
  return {nullptr, last};
}
}  // namespace platform
