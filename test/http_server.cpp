/*
 * Plays a scripted HTTP server on loopback over plain sockets, hiding the differences between
 * Winsock and POSIX behind a few aliases and helpers. Listen binds a port and leaves its socket in
 * a variable of this file, from which Serve then accepts one connection at a time, so Listen has
 * to succeed before Serve runs. For each connection Serve takes a plan entry, reads the request,
 * sends the answer built from the entry and closes. ListenDeaf and FreePort work on sockets of
 * their own and leave that shared one alone.
 */
#include "test/http_server.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <vector>

namespace test_http {
namespace {
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
bool startSockets() {
  // A static local, so Winsock is started by the first call and later calls return that same
  // result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
using Length = int;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
bool startSockets() { return true; }
using Length = socklen_t;
#endif

// Set by Listen and used by Serve, which may run on another thread; a later Listen replaces it.
Socket listening = kNoSocket;

// Reads the request up to its blank line, or until the client gives up.
void readRequest(Socket s) {
  // Collects all pieces, so a blank line split between two reads is still found. A body is not
  // waited for.
  std::string seen;
  char buffer[512];
  while (seen.find("\r\n\r\n") == std::string::npos) {
    const int n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0));
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

// Starts a connect to 127.0.0.1:`port` and tells whether it completes
// within 200 ms; the socket is kept open either way.
bool connectCompletes(int port, std::vector<Socket>& kept) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  // True means "not shown to hang", so a missing socket is never taken for a full queue.
  if (s == kNoSocket) return true;
  kept.push_back(s);
#ifdef _WIN32
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
#else
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
#ifdef _WIN32
  // Winsock reports a failed connect in the except set, not the writable one. Either counts as
  // completed; only the timeout, 200000 microseconds, gives 0 and so false.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{0, 200000};
  return ::select(0, nullptr, &writable, &failed, &tv) != 0;
#else
  pollfd p{s, POLLOUT, 0};
  return ::poll(&p, 1, 200) != 0;
#endif
}

std::string answerFor(const std::string& entry) {
  if (entry == "garbage") return "hello there\r\n";
  if (entry.rfind("raw:", 0) == 0) return entry.substr(4);
  // For "503" the status line is "HTTP/1.0 503 Planned".
  return "HTTP/1.0 " + entry + " Planned\r\nContent-Length: 0\r\n\r\n";
}
}  // namespace

int Listen(int port) {
  if (!startSockets()) return 0;
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return 0;
#ifndef _WIN32
  // Lets a port be bound again while old connections linger in TIME_WAIT. On Windows the same
  // option could let a bind succeed on a port in use, hiding that it is taken.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length length = sizeof address;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(s);
    return 0;
  }
  listening = s;
  // Read back through getsockname, so port 0 yields the port the system picked.
  return ntohs(address.sin_port);
}

int ListenDeaf() {
  if (!startSockets()) return 0;
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length length = sizeof address;
  static std::vector<Socket> kept;  // for the test binary's life
  // Closing the listener would turn hanging connects into refused ones.
  kept.push_back(s);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 0) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  const int port = ntohs(address.sin_port);
  // The queue fills with connects nobody accepts; the first that hangs shows it is full.
  for (int i = 0; i < 8; ++i) {
    if (!connectCompletes(port, kept)) return port;
  }
  return 0;
}

std::string FreePort() {
  if (!startSockets()) return "";
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length length = sizeof address;
  // Binding to port 0 is enough to be given a number; without a listen, no connection ever reaches
  // this socket.
  const bool found = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  closeSocket(s);
  return found ? std::to_string(ntohs(address.sin_port)) : "";
}

void Serve(const std::vector<std::string>& plan, int connections) {
  for (std::size_t i = 0; connections < 0 || static_cast<int>(i) < connections; ++i) {
    // The index stops at the last entry: with "503,200" the first connection gets 503 and all
    // later ones 200. The plan needs at least one entry.
    std::string entry = plan[std::min(i, plan.size() - 1)];
    std::optional<int> exitCode;
    // Split off before the answer is built: "200!3" becomes entry "200" and exit code 3.
    if (const auto bang = entry.find('!'); bang != std::string::npos) {
      exitCode = std::stoi(entry.substr(bang + 1));
      entry.erase(bang);
    }
    // The socket stays open, so the system still queues connects that nobody accepts.
    if (entry == "hang") return;
    if (entry == "close") {
      closeSocket(listening);
      return;
    }
    const Socket client = ::accept(listening, nullptr, nullptr);
    if (client == kNoSocket) return;
    // Closing with unread input can reset the connection and lose the answer.
    readRequest(client);
    const std::string answer = answerFor(entry);
    ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
    closeSocket(client);
    // At once, from this thread: the script's own steps are not waited for.
    if (exitCode) std::_Exit(*exitCode);
  }
}
}  // namespace test_http
