// Start-up and the local clock on Windows.
#include "internal/platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>: shellapi.h needs its types.
#include <shellapi.h>

#include <chrono>

#include "internal/platform/windows/common.h"
#include "internal/platform/windows/signals.h"

namespace platform {
namespace {
// FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970.
constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

SYSTEMTIME toSystemTime(std::int64_t unixMilliseconds) {
  const std::int64_t ticks = unixMilliseconds * kTicksPerMillisecond + kTicksFrom1601To1970;
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  SYSTEMTIME time{};
  ::FileTimeToSystemTime(&file, &time);
  return time;
}

std::int64_t toUnixMilliseconds(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) return 0;
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) |
                                               file.dwLowDateTime);
  return (ticks - kTicksFrom1601To1970) / kTicksPerMillisecond;
}

// A click into the window would start a QuickEdit selection, and the console
// takes no output until it ends; our output must not wait on a stray click.
// Selecting through the window menu still works. The other input modes stay.
void turnOffQuickEdit() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
  // Without ENABLE_EXTENDED_FLAGS the QuickEdit bit is ignored.
  ::SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
}

// The fields folded the way mktime folds them (month 13 is January of the
// next year, day 0 the last of the month before), as milliseconds of a
// calendar that has no time zone.
std::int64_t normalisedMilliseconds(const CivilTime& t) {
  using namespace std::chrono;
  const int months = t.year * 12 + (t.month - 1);
  const int yearOf = months >= 0 ? months / 12 : (months - 11) / 12;
  const unsigned monthOf = static_cast<unsigned>(months - yearOf * 12 + 1);
  const sys_days first = year_month_day(year(yearOf), month(monthOf), day(1));
  const auto moment = first + days(t.day - 1) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
                      milliseconds(t.millisecond);
  return duration_cast<milliseconds>(moment.time_since_epoch()).count();
}
}  // namespace

void Init() {
  // Our own output goes through the handles, but anything that still uses C
  // stdio (a test framework) must not have its line feeds rewritten.
  for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
  win::InstallConsoleHandler();
  turnOffQuickEdit();
}

void ReleaseStartupMemory() {
  // Trims the working set: pages that only start-up used leave it, and the
  // run loop's come back at their first touch.
  ::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // The narrow argv went through the ANSI code page and lost whatever it
  // cannot show; the UTF-16 command line has everything.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::chrono::nanoseconds CoarseMonotonic() {
  // The tick count is a plain read of shared memory, in steps of ~15 ms.
  return std::chrono::milliseconds(::GetTickCount64());
}

CivilTime ToLocal(std::chrono::system_clock::time_point moment) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  const SYSTEMTIME utc = toSystemTime(ms);
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds};
}

std::chrono::system_clock::time_point FromLocal(const CivilTime& local) {
  const SYSTEMTIME fields = toSystemTime(normalisedMilliseconds(local));
  SYSTEMTIME utc{};
  const std::int64_t ms = ::TzSpecificLocalTimeToSystemTime(nullptr, &fields, &utc) ? toUnixMilliseconds(utc)
                                                                                      : toUnixMilliseconds(fields);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}
}  // namespace platform
