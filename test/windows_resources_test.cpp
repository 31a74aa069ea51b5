// korvalen.exe as Explorer and inventory tools see it: its manifest and its
// version resource, read from the built file.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The build hands us a host path; inside wine the host's root is drive Z:.
std::wstring programPath() {
  std::wstring path(KORVALEN_BINARY, KORVALEN_BINARY + sizeof(KORVALEN_BINARY) - 1);
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path) if (c == L'/') c = L'\\';
    path = L"Z:" + path;
  }
  return path;
}

TEST(WindowsResources, ManifestNamesSupportedSystemsAndLongPaths) {
  const HMODULE module = ::LoadLibraryExW(programPath().c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, module) << ::GetLastError();
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(nullptr, found) << "no manifest";
  const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
  const std::string manifest(data, ::SizeofResource(module, found));
  ::FreeLibrary(module);
  for (const char* part : {
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
       }) {
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  }
  EXPECT_EQ(std::string::npos, manifest.find("<activeCodePage"));  // "ansi" must stay the system's page
}

std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsResources, VersionResourceCarriesProductAndProjectVersion) {
  const std::wstring path = programPath();
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_NE(0u, size) << ::GetLastError();
  std::vector<char> info(size);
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
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, numeric);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
}
}  // namespace
#endif  // _WIN32
