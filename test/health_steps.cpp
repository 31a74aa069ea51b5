// Child steps for the health tests, on both systems:
//   serve-http:PORT:PLAN  listen on 127.0.0.1:PORT and answer connections by
//                         PLAN (entries separated by "," as test_http reads
//                         them) on a thread of their own, and go on; exit 97
//                         when the port is taken
//   alloc:MIB             allocate MIB mebibytes and touch every page, kept
//                         until we end
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "test/child.h"
#include "test/http_server.h"

namespace {
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

const testing_child::StepRegistration serveHttpStep("serve-http", [](const std::string& arg) -> std::optional<int> {
  const auto colon = arg.find(':');
  if (test_http::Listen(std::stoi(arg.substr(0, colon))) == 0) {
    platform::Stderr().Write("port " + arg.substr(0, colon) + " held\n");
    return 97;
  }
  std::thread([plan = split(arg.substr(colon + 1))] { test_http::Serve(plan, -1); }).detach();
  return std::nullopt;
});

const testing_child::StepRegistration allocStep("alloc", [](const std::string& mib) -> std::optional<int> {
  const std::size_t bytes = static_cast<std::size_t>(std::stoi(mib)) << 20;
  char* block = new char[bytes];
  std::memset(block, 1, bytes);
  platform::Stdout().Write("allocated " + mib + "\n");
  return std::nullopt;  // never freed: held until the process ends
});
}  // namespace
