// Windows files, console output and text: wide paths, sharing with other
// programs, the handle writer and the clock by Windows' own time zone.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "internal/platform/windows/common.h"
#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;
using platform::win::Narrow;
using platform::win::Widen;

std::string readAll(const std::string& path) {
  auto [content, err] = platform::ReadWholeFile(path, 1 << 20);
  EXPECT_FALSE(err) << err.Text();
  return content;
}

TEST(WindowsFiles, CyrillicPathsAllTheWay) {
  TempDir dir;
  const std::string folder = dir.Path("Программы\\журналы\\ещё");
  ASSERT_FALSE(platform::MakeDirectories(folder));
  const std::string config = folder + "\\конфиг.yaml";
  {
    auto [file, err] = platform::Create(config, 0644);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(file->Write("application:\n  command: тест\n").err);
  }
  EXPECT_EQ("application:\n  command: тест\n", readAll(config));
  auto [entries, err] = platform::ListDirectory(dir.Path("Программы\\журналы\\"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("ещё", entries[0].name);
  EXPECT_TRUE(entries[0].isDirectory);
}

// The log stays open for appending while other programs read it and while
// it is renamed to a backup; what we write after the rename lands in the
// backup, as with any open file.
TEST(WindowsFiles, OpenLogCanBeReadAndRenamedByOthers) {
  TempDir dir;
  const std::string log = dir.Path("korvalen.log");
  const std::string backup = dir.Path("korvalen-2024-01-02T03-04-05.000.log");
  platform::Create(log, 0644).value->Close();
  auto [file, err] = platform::OpenAppend(log);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(file->Write("first\n").err);
  EXPECT_EQ("first\n", readAll(log));  // another reader meanwhile

  EXPECT_FALSE(platform::Rename(log, backup));
  EXPECT_FALSE(file->Write("second\n").err);
  EXPECT_EQ("first\nsecond\n", readAll(backup));
  EXPECT_FALSE(platform::Stat(log).value.has_value());
  EXPECT_FALSE(file->Close());
}

// Writes always land at the end, also when another handle has appended.
TEST(WindowsFiles, TwoWritersBothAppend) {
  TempDir dir;
  const std::string log = dir.Path("shared.log");
  auto [created, err] = platform::Create(log, 0644);
  ASSERT_FALSE(err) << err.Text();
  auto [appender, appendErr] = platform::OpenAppend(log);
  ASSERT_FALSE(appendErr) << appendErr.Text();
  created->Write("a");
  appender->Write("b");
  created->Write("c");
  EXPECT_EQ("abc", readAll(log));
}

TEST(WindowsFiles, ReadOnlyModeAndItsRemoval) {
  TempDir dir;
  const std::string path = dir.Path("ro.log");
  platform::Create(path, 0444).value->Close();
  EXPECT_EQ(0444u, platform::Stat(path).value->mode);
  EXPECT_EQ(0777u, platform::Stat(dir.Path()).value->mode);
  EXPECT_FALSE(platform::Remove(path));
  EXPECT_FALSE(platform::Stat(path).value.has_value());
}

TEST(WindowsFiles, ErrorsNameTheOperationAndPath) {
  TempDir dir;
  const std::string missing = dir.Path("нет.log");
  const auto startsWith = [](const base::Error& err, const std::string& prefix) {
    return err.Text().size() > prefix.size() && err.Text().compare(0, prefix.size(), prefix) == 0 &&
           err.Text().find_first_of("\r\n") == std::string::npos;
  };
  EXPECT_TRUE(startsWith(platform::OpenAppend(missing).err, "open " + missing + ": "));
  EXPECT_TRUE(startsWith(platform::ReadWholeFile(missing, 100).err, "open " + missing + ": "));
  EXPECT_TRUE(startsWith(platform::Rename(missing, missing + ".1"), "rename " + missing + " " + missing + ".1: "));
  EXPECT_TRUE(startsWith(platform::Remove(missing), "remove " + missing + ": "));
  platform::Create(dir.Path("file"), 0644).value->Close();
  EXPECT_EQ("mkdir " + dir.Path("file") + ": not a directory", platform::MakeDirectories(dir.Path("file")).Text());
}

TEST(WindowsText, SystemMessages) {
  const std::string known = platform::win::SystemMessage(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(known.empty());
  EXPECT_NE('\n', known.back());
  EXPECT_NE('\r', known.back());
  EXPECT_EQ("winapi error #74565", platform::win::SystemMessage(0x12345));
}

// Pipes and files get the bytes exactly: no CR added, no conversion, a
// sequence cut between blocks left as it was.
TEST(WindowsConsole, HandleWriterPassesBytesToAPipe) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  auto writer = platform::win::NewHandleWriter(write, "/dev/stdout");
  const std::string blocks[] = {"line\n", "При", "\xD0", "\xB2\xD0\xB5т\r\n", "🛑\n", "\xFF"};
  std::string want;
  for (const auto& block : blocks) {
    const auto result = writer->Write(block);
    EXPECT_FALSE(result.err) << result.err.Text();
    EXPECT_EQ(block.size(), result.n);
    want += block;
  }
  ::CloseHandle(write);
  std::string got(want.size() + 16, '\0');
  DWORD n = 0;
  ::ReadFile(read, got.data(), static_cast<DWORD>(got.size()), &n, nullptr);
  got.resize(n);
  ::CloseHandle(read);
  EXPECT_EQ(want, got);
}

TEST(WindowsConsole, HandleWriterReportsAFailedWrite) {
  auto writer = platform::win::NewHandleWriter(nullptr, "/dev/stdout");
  EXPECT_FALSE(writer->Closed());
  const auto result = writer->Write("x");
  EXPECT_EQ(0u, result.n);
  EXPECT_EQ("write /dev/stdout: " + platform::win::SystemMessage(ERROR_INVALID_HANDLE), result.err.Text());
  EXPECT_TRUE(writer->Closed()) << "a handle that is not there never takes a write";
}

// A pipe whose reader has gone is closed for good.
TEST(WindowsConsole, HandleWriterToAPipeWithoutReaderIsClosed) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  auto writer = platform::win::NewHandleWriter(write, "/dev/stdout");
  EXPECT_FALSE(writer->Write("taken\n").err);
  EXPECT_FALSE(writer->Closed());
  ::CloseHandle(read);
  EXPECT_TRUE(writer->Write("lost\n").err);
  EXPECT_TRUE(writer->Closed());
  ::CloseHandle(write);
}

// The system's pages as the console and the converter use them; a byte a
// page cannot decode is one replacement, whatever the system would put there.
TEST(WindowsText, AppendCodePage) {
  const struct { unsigned page; std::string_view bytes; std::u16string want; } cases[] = {
      {866, "cp866 \x8F\xE0\xA8\xA2\xA5\xE2", u"cp866 Привет"},
      {1251, "cp1251 \xCF\xF0\xE8\xE2\xE5\xF2", u"cp1251 Привет"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", u"Привет"},
      {932, "ok\x82", u"ok\uFFFD"},                     // a lead byte without its second byte
      {65001, "a\xE2", u"a\uFFFD"},                      // UTF-8 by our own rule
      {12345, "\xD0\x9F\xFF", u"П\uFFFD"},             // no such page: decoded as UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::u16string got = u"<";
    platform::win::AppendCodePage(c.page, c.bytes, got);
    EXPECT_EQ(u"<" + c.want, got);
  }
}

TEST(WindowsText, Utf16RoundTrip) {
  const std::string text = "ascii, кириллица, ✓, 🛑";
  EXPECT_EQ(text, Narrow(Widen(text)));
  EXPECT_EQ(L"\u043a\U0001F6D1", Widen("к🛑"));
}

TEST(WindowsClock, LocalTimeRoundTrips) {
  using namespace std::chrono;
  for (const std::int64_t ms : {0LL, 1'700'000'000'123LL, 1'719'792'000'999LL, 4'102'444'800'000LL}) {
    SCOPED_TRACE(ms);
    const system_clock::time_point moment{milliseconds(ms)};
    const auto local = platform::ToLocal(moment + microseconds(999));  // below a millisecond: cut off
    EXPECT_EQ(ms % 1000, local.millisecond);
    EXPECT_EQ(moment, platform::FromLocal(local));
  }
}

TEST(WindowsClock, FromLocalFoldsFieldsLikeMktime) {
  const auto folded = platform::FromLocal({2024, 13, 1, 12, 0, 0, 5});
  EXPECT_EQ(platform::FromLocal({2025, 1, 1, 12, 0, 0, 5}), folded);
  EXPECT_EQ(platform::FromLocal({2024, 2, 29, 0, 0, 0, 0}), platform::FromLocal({2024, 3, 0, 0, 0, 0, 0}));
}
}  // namespace
#endif  // _WIN32
