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

constexpr auto kStopSlice = std::chrono::milliseconds(250);

enum class Waited { Ready, TimedOut, Canceled, Failed };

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
// the stop request between them.
Waited await(SOCKET s, bool forWrite, Deadline deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return Waited::Canceled;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return Waited::TimedOut;
    const auto slice = std::chrono::ceil<std::chrono::microseconds>(std::min<std::chrono::nanoseconds>(left, kStopSlice));
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(slice.count() / 1000000), static_cast<long>(slice.count() % 1000000)};
    const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (n > 0) return Waited::Ready;
    if (n == SOCKET_ERROR) return Waited::Failed;
  }
}

base::Error waitedError(Waited waited) {
  switch (waited) {
    case Waited::TimedOut: return base::Error(kTimedOut);
    case Waited::Canceled: return base::Error(kCanceled);
    default: return win::CallError("select", static_cast<unsigned long>(::WSAGetLastError()));
  }
}

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(SOCKET s) : s(s) {}
  ~SocketConnection() override { ::closesocket(s); }

  base::Error Send(std::string_view bytes, Deadline deadline, std::stop_token stop) override {
    while (!bytes.empty()) {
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
base::Result<SOCKET> connectTo(const addrinfoW& address, const std::string& where, Deadline deadline,
                               const std::stop_token& stop) {
  SOCKET s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {INVALID_SOCKET, win::CallError("socket", static_cast<unsigned long>(::WSAGetLastError()))};
  const auto fail = [&](base::Error err) {
    ::closesocket(s);
    return base::Result<SOCKET>{INVALID_SOCKET, std::move(err)};
  };
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    return fail(win::CallError("ioctlsocket", static_cast<unsigned long>(::WSAGetLastError())));
  }
  if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return fail(win::CallError("connect " + where, static_cast<unsigned long>(code)));
    if (const Waited w = await(s, true, deadline, stop); w != Waited::Ready) return fail(waitedError(w));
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

base::Result<std::unique_ptr<Connection>> Connect(const std::string& host, const std::string& port,
                                                  Deadline deadline, std::stop_token stop) {
  if (base::Error err = startupError()) return {nullptr, err};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::string where = host + ":" + port;
  if (const int rc = ::GetAddrInfoW(win::Widen(host).c_str(), win::Widen(port).c_str(), &hints, &found); rc != 0) {
    return {nullptr, win::CallError("lookup " + host, static_cast<unsigned long>(rc))};
  }
  base::Error last;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    auto [s, err] = connectTo(*a, where, deadline, stop);
    if (!err) {
      ::FreeAddrInfoW(found);
      return {std::make_unique<SocketConnection>(s), {}};
    }
    last = err;
    if (err.Text() == kTimedOut || err.Text() == kCanceled) break;
  }
  ::FreeAddrInfoW(found);
  return {nullptr, last};
}
}  // namespace platform
