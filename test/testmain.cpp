#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "test/child.h"

namespace testing_child {
namespace {
std::string selfPath;

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void write(base::Writer& w, const std::string& text) { w.Write(text); }

int act(const std::vector<std::string>& args, std::size_t first) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& step = args[i];
    const auto colon = step.find(':');
    const std::string op = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (op == "out") {
      write(platform::Stdout(), decode(arg));
    } else if (op == "err") {
      write(platform::Stderr(), decode(arg));
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg)));
    } else if (op == "exit") {
      return static_cast<int>(std::stoll(arg));
    } else if (op == "argv") {
      for (std::size_t k = i + 1; k < args.size(); ++k) write(platform::Stdout(), base::Quote(args[k]) + "\n");
      return 0;
    } else if (op == "lines") {
      const auto sep = arg.find(':');
      const long long n = std::stoll(arg.substr(0, sep));
      const std::string text = arg.substr(sep + 1);
      for (long long k = 0; k < n; ++k) write(platform::Stdout(), text + " " + std::to_string(k) + "\n");
    } else {
      write(platform::Stderr(), "unknown child step: " + step + "\n");
      return 99;
    }
  }
  return 0;
}
}  // namespace

const std::string& SelfPath() { return selfPath; }

std::vector<std::string> ChildArgs(const std::vector<std::string>& steps) {
  std::vector<std::string> args{"--child"};
  args.insert(args.end(), steps.begin(), steps.end());
  return args;
}

int RunIfChild(int argc, char** argv) {
  const auto args = platform::Arguments(argc, argv);
  if (!args.empty()) {
    const auto path = std::filesystem::absolute(std::filesystem::u8path(args[0])).u8string();
    selfPath.assign(path.begin(), path.end());
  }
  if (args.size() < 2 || args[1] != "--child") return -1;
  return act(args, 2);
}
}  // namespace testing_child

int main(int argc, char** argv) {
  platform::Init();
  const int code = testing_child::RunIfChild(argc, argv);
  if (code >= 0) return code;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
