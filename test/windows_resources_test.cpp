// korvalen.exe as Explorer and inventory tools see it: its manifest and its
// version resource, read from the built file.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/eventlog/events.h"
#include "internal/platform/windows/common.h"

namespace {
// The build hands us a host path; inside wine the host's root is drive Z:.
std::wstring programPath() {
  // The size less one leaves out the terminating zero. Each char is widened by itself, which is
  // right only for an ASCII path.
  std::wstring path(KORVALEN_BINARY, KORVALEN_BINARY + sizeof(KORVALEN_BINARY) - 1);
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path) if (c == L'/') c = L'\\';
    path = L"Z:" + path;
  }
  return path;
}

TEST(WindowsResources, ManifestNamesSupportedSystemsAndLongPaths) {
  // Mapped as data only: no code of the program runs, but its resources can be looked up through
  // the handle.
  const HMODULE module = ::LoadLibraryExW(programPath().c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, module) << ::GetLastError();
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(nullptr, found) << "no manifest";
  const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
  // Resource data has no terminating zero, so its size sets the length. The copy must be made
  // before FreeLibrary unmaps the data.
  const std::string manifest(data, ::SizeofResource(module, found));
  ::FreeLibrary(module);
  for (const char* part : {
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
       }) {
    // Compares the raw text, so a manifest with other spacing or attribute order fails even if it
    // means the same.
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  }
  EXPECT_EQ(std::string::npos, manifest.find("<activeCodePage"));  // "ansi" must stay the system's page
}

// Looks only in the string table 040904b0; a string kept under another language comes back as
// "<missing>", which then shows up in the failed comparison.
std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"<missing>";
  // For strings the length counts characters with the terminating zero, hence the minus one.
  // `value` points into `info`, so the text is copied out.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsResources, VersionResourceCarriesProductAndProjectVersion) {
  const std::wstring path = programPath();
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_NE(0u, size) << ::GetLastError();
  std::vector<char> info(size);
  // Copies the whole version resource into `info`; the queries below read from this buffer and no
  // longer from the file.
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  const std::string version = KORVALEN_VERSION;
  const std::wstring wideVersion(version.begin(), version.end());
  EXPECT_EQ(L"korvalen", versionString(info, L"ProductName"));
  EXPECT_EQ(L"korvalen console process supervisor", versionString(info, L"FileDescription"));
  EXPECT_EQ(wideVersion, versionString(info, L"ProductVersion"));
  EXPECT_EQ(wideVersion, versionString(info, L"FileVersion"));
  EXPECT_EQ(L"korvalen.exe", versionString(info, L"OriginalFilename"));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half holds two 16-bit numbers: 0x00010002 and 0x00030000 give "1.2.3". The fourth number
  // is not compared, so KORVALEN_VERSION must be three plain numbers without leading zeros or a
  // suffix.
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, numeric);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
}
// The message table as Event Viewer reads it: each event's full ID finds its
// text (the severity bits included), the text uses exactly the inserts the
// event carries, and the Russian text comes back whole.
std::wstring eventText(HMODULE module, std::uint32_t id, const std::vector<std::wstring>& inserts) {
  std::vector<DWORD_PTR> args;
  // Only pointers are stored, so `inserts` must stay unchanged until FormatMessageW has returned.
  for (const auto& insert : inserts) args.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and writes its address to `text`, hence the
  // cast of a pointer's address and the LocalFree below. With ARGUMENT_ARRAY the last parameter is
  // read as an array of pointer-sized values, not as a va_list.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0,
      reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(args.data()));
  // The test below searches for "<missing" to tell a failed lookup from a text, so both places
  // must keep the same word.
  if (n == 0) return L"<missing: " + std::to_wstring(::GetLastError()) + L">";
  // `n` leaves out the terminating zero. Line ends at the end of the text are cut off below, so
  // that expected texts can be written without them.
  std::wstring out(text, n);
  ::LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  return out;
}

TEST(WindowsResources, MessageTableHoldsEveryEventsText) {
  const HMODULE module = ::LoadLibraryExW(programPath().c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, module) << ::GetLastError();
  // The quotation marks keep an insert from being mistaken for a digit in the text itself.
  // FormatMessageW is not told how long the array is, so the list must reach the highest insert
  // number that a text uses.
  const std::vector<std::wstring> inserts = {L"«1»", L"«2»", L"«3»", L"«4»"};
  for (const auto& info : eventlog::AllEvents()) {
    SCOPED_TRACE(info.code);
    const std::wstring text = eventText(module, eventlog::MessageId(info), inserts);
    EXPECT_EQ(std::wstring::npos, text.find(L"<missing")) << platform::win::Narrow(text);
    for (int i = 0; i < 4; ++i) {
      const bool used = text.find(inserts[i]) != std::wstring::npos;
      // Checks both directions: with info.inserts of 2, «1» and «2» must appear and «3» and «4»
      // must not.
      EXPECT_EQ(i < info.inserts, used) << "insert " << i + 1 << " in " << platform::win::Narrow(text);
    }
    // Another severity with the same code is not in the table.
    EXPECT_NE(std::wstring::npos, eventText(module, eventlog::MessageId(info) ^ 0x40000000u, {}).find(L"<missing"));
  }
  // Whole sentences show what the loop above cannot: the wording, the Cyrillic letters and the
  // place of each insert. The version and the path differ, so swapping them would fail.
  const struct {
    eventlog::Event event;
    std::vector<std::wstring> inserts;
    std::wstring want;
  } texts[] = {
      {eventlog::Event::ServiceStarted, {L"0.1.0", L"C:\\app\\config.yaml"},
       L"Служба korvalen 0.1.0 запущена с конфигурацией C:\\app\\config.yaml"},
      {eventlog::Event::RestartLimit, {L"5", L"5"},
       L"Превышен лимит перезапусков: 5 из 5 в окне; приложение больше не запускается"},
      {eventlog::Event::EventsLeftOut, {L"10", L"37"},
       L"События с кодом 10 пропущены за минуту: 37 (не больше 10 событий одного кода в минуту)"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(platform::win::Narrow(t.want),
              platform::win::Narrow(eventText(module, eventlog::MessageId(eventlog::Info(t.event)), t.inserts)));
  }
  ::FreeLibrary(module);
}
}  // namespace
#endif  // _WIN32
