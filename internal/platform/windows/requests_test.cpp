// The names of a console korvalen's request events, and the steps the wine
// script's children use to make such an event first and to send a service a
// control code of their choice.
#ifdef _WIN32
#include "internal/platform/windows/requests.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "internal/platform/windows/common.h"
#include "test/child.h"

namespace {
using platform::win::Widen;

// The prefix hashes the full path lower-cased: one folder, however written,
// gives one name (checked against sha256sum of "c:\app").
TEST(RequestEvents, OneNamePerFolderHoweverWritten) {
  const std::wstring want = L"Local\\korvalen-0cc5f503c3ed3c587d22d87795ee21b42056cdf7eb502b0bc1733845070c764d";
  for (const char* folder : {"C:\\App", "c:\\app\\", "C:\\APP\\.", "C:\\App\\sub\\.."}) {
    SCOPED_TRACE(folder);
    auto [prefix, err] = platform::win::RequestEventPrefix(folder);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(want, prefix);
  }
  EXPECT_NE(want, platform::win::RequestEventPrefix("C:\\Apps").value);
}

// "make-event:NAME": makes the named event, as someone who comes first would,
// prints "made" and goes on (a later sleep step keeps it).
const testing_child::StepRegistration makeEvent("make-event", [](const std::string& name) -> std::optional<int> {
  if (::CreateEventW(nullptr, FALSE, FALSE, Widen(name).c_str()) == nullptr) return 97;
  platform::Stdout().Write("made\n");
  return std::nullopt;
});

// "svc-control:NAME:CODE": sends service NAME the control code CODE; exits
// 0 when the manager passed it on.
const testing_child::StepRegistration svcControl("svc-control", [](const std::string& arg) -> std::optional<int> {
  const auto colon = arg.rfind(':');
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 97;
  SC_HANDLE service = ::OpenServiceW(manager, Widen(arg.substr(0, colon)).c_str(),
                                     SERVICE_USER_DEFINED_CONTROL | SERVICE_PAUSE_CONTINUE);
  SERVICE_STATUS status{};
  const bool sent = service != nullptr && ::ControlService(service, std::stoul(arg.substr(colon + 1)), &status);
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return sent ? 0 : 98;
});
}  // namespace
#endif
