// Child steps for the stop tests, on both systems:
//   pid                 print "pid N\n" with our own process id
//   env:NAME            print the value of NAME and a line feed ("-" when unset)
//   touch:FILE          create FILE (relative to the current directory)
//   await-file:FILE     block until FILE exists; exit 95 after 30 s
//   run-number:FILE     count this run in FILE and print "run N\n"
//   exit-at:FILE:N:C    exit with code C once FILE counts N runs
//   port-free:PORT      bind 127.0.0.1:PORT and let go; print "port PORT held\n"
//                       on stderr and exit 97 when it is taken
//   hold-port:PORT      bind and listen on 127.0.0.1:PORT until we end; 97 as above
//   close-std           close our standard output and error, so that only
//                       the tree, not the pipes, tells when we are gone
//   await-listening:PORT  block until a process listens on the port (a
//                       connection is taken, so the port itself is never held
//                       here); exit 95 after 30 s
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "internal/platform/platform.h"
#include "test/child.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
constexpr auto kPatience = std::chrono::seconds(30);

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
long long ownPid() { return GetCurrentProcessId(); }
void closeSocket(Socket s) { closesocket(s); }
bool startSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
// Without it Windows lets a second socket take over a bound port.
void exclusive(Socket s) {
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}
void closeStandardOutput() {
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
long long ownPid() { return ::getpid(); }
void closeSocket(Socket s) { ::close(s); }
bool startSockets() { return true; }
// A port is refused only while a socket really holds it, not for the
// connections it left behind.
void exclusive(Socket s) {
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
void closeStandardOutput() {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
}
#endif

sockaddr_in loopback(const std::string& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether something listens on 127.0.0.1:port. The socket is left open: the
// connection waits unaccepted in the listener's queue until we end.
bool connects(const std::string& port) {
  static const bool started = startSockets();
  if (!started) return false;
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return false;
  const sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  closeSocket(s);
  return false;
}

// A listening socket on 127.0.0.1:port, or none when the port is taken.
Socket listenOn(const std::string& port) {
  static const bool started = startSockets();
  if (!started) return kNoSocket;
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return kNoSocket;
  exclusive(s);
  const sockaddr_in address = loopback(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0) {
    closeSocket(s);
    return kNoSocket;
  }
  return s;
}

std::optional<int> portHeld(const std::string& port) {
  platform::Stderr().Write("port " + port + " held\n");
  return 97;
}

int readCount(const std::string& file) {
  std::ifstream in(file);
  int n = 0;
  in >> n;
  return n;
}

const testing_child::StepRegistration pidStep("pid", [](const std::string&) -> std::optional<int> {
  platform::Stdout().Write("pid " + std::to_string(ownPid()) + "\n");
  return std::nullopt;
});

const testing_child::StepRegistration envStep("env", [](const std::string& name) -> std::optional<int> {
  const char* value = std::getenv(name.c_str());
  platform::Stdout().Write(std::string(value ? value : "-") + "\n");
  return std::nullopt;
});

#ifndef _WIN32
// "born-env:NAME": the variable as the process got it when it was started,
// before this binary's own start-up could change its environment; "-" when
// it was not there.
const testing_child::StepRegistration bornEnvStep("born-env", [](const std::string& name) -> std::optional<int> {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::string value = "-";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.starts_with(name + "=")) value = entry.substr(name.size() + 1);
  }
  platform::Stdout().Write(value + "\n");
  return std::nullopt;
});
#endif

const testing_child::StepRegistration touchStep("touch", [](const std::string& file) -> std::optional<int> {
  std::ofstream{file};
  return std::nullopt;
});

const testing_child::StepRegistration awaitFileStep("await-file", [](const std::string& file) -> std::optional<int> {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return 95;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
});

const testing_child::StepRegistration runNumberStep("run-number", [](const std::string& file) -> std::optional<int> {
  const int n = readCount(file) + 1;
  std::ofstream(file, std::ios::trunc) << n;
  platform::Stdout().Write("run " + std::to_string(n) + "\n");
  return std::nullopt;
});

const testing_child::StepRegistration exitAtStep("exit-at", [](const std::string& arg) -> std::optional<int> {
  // From the end: a Windows path has a colon of its own.
  const auto second = arg.rfind(':');
  const auto first = arg.rfind(':', second - 1);
  if (readCount(arg.substr(0, first)) >= std::stoi(arg.substr(first + 1, second - first - 1))) {
    return std::stoi(arg.substr(second + 1));
  }
  return std::nullopt;
});

const testing_child::StepRegistration portFreeStep("port-free", [](const std::string& port) -> std::optional<int> {
  const Socket s = listenOn(port);
  if (s == kNoSocket) return portHeld(port);
  closeSocket(s);
  return std::nullopt;
});

// The socket stays open until the process ends, as a server's would.
const testing_child::StepRegistration holdPortStep("hold-port", [](const std::string& port) -> std::optional<int> {
  if (listenOn(port) == kNoSocket) return portHeld(port);
  return std::nullopt;
});

const testing_child::StepRegistration closeStdStep("close-std", [](const std::string&) -> std::optional<int> {
  closeStandardOutput();
  return std::nullopt;
});

const testing_child::StepRegistration awaitListeningStep(
    "await-listening", [](const std::string& port) -> std::optional<int> {
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while (!connects(port)) {
        if (std::chrono::steady_clock::now() > until) return 95;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return std::nullopt;
    });
}  // namespace
