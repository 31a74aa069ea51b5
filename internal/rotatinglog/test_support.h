#pragma once
// Shared by the rotating log's tests only: a scratch directory, a settable
// clock, whole-file helpers and a file system that fails or holds up chosen
// operations.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "internal/platform/platform.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog::testing {
namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// A fresh directory per test, removed afterwards; random so that several
// build trees can run their tests at once.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    path = fs::temp_directory_path() / ("rotlog-test-" + std::to_string(random()) + "-" +
                                        std::to_string(random()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

inline TimePoint localTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
  return platform::FromLocal({year, month, day, hour, minute, second, millisecond});
}

// Stands still until moved; safe to read from the clean-up thread.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start) : ns(start.time_since_epoch().count()) {}
  TimePoint Now() const { return TimePoint(TimePoint::duration(ns.load())); }
  void Set(TimePoint moment) { ns = moment.time_since_epoch().count(); }
  std::function<TimePoint()> Function() const {
    return [this] { return Now(); };
  }

 private:
  std::atomic<TimePoint::duration::rep> ns;
};

// Made anew as korvalen makes its files, private to it whatever the umask
// or the folder's rights, so that the writer takes it as its own.
inline void writeFile(const std::string& path, const std::string& content) {
  std::error_code ignored;
  fs::remove(path, ignored);
  auto [file, err] = platform::Create(path, 0600);
  if (err) throw std::runtime_error(err.Text());
  file->Write(content);
  file->Close();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The content of a gzip file; "<invalid>" unless it is one complete stream
// with nothing after it.
inline std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<invalid>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "<invalid>";
}

// Text that compresses poorly, so a compressed copy spans several chunks.
inline std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(random());
  return text;
}

// Holds callers at a named point until released; reports when one arrives.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu);
    arrived = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  // False when nobody arrived within a minute: a failing test, not a hang.
  bool WaitArrival() {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return arrived; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }

 private:
  std::mutex mu;
  std::condition_variable changed;
  bool arrived = false;
  bool open = false;
};

// Passes everything to the file it wraps; the tests' files below replace
// what they change.
class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> inner) : inner(std::move(inner)) {}
  base::WriteResult Write(std::string_view block) override { return inner->Write(block); }
  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    return inner->Read(buffer, capacity);
  }
  base::Error Sync() override { return inner->Sync(); }
  base::Error Close() override { return inner->Close(); }
  bool IsStillAt(const std::string& path) override { return inner->IsStillAt(path); }

 protected:
  std::unique_ptr<platform::File> inner;
};

// A file whose writes fail from the `failAt`-th on (counting from 1).
class FailingFile : public ForwardingFile {
 public:
  FailingFile(std::unique_ptr<platform::File> inner, int failAt, std::string error)
      : ForwardingFile(std::move(inner)), failAt(failAt), error(std::move(error)) {}
  base::WriteResult Write(std::string_view block) override {
    if (++writes >= failAt) return {0, base::Error(error)};
    return inner->Write(block);
  }

 private:
  int writes = 0;
  const int failAt;
  const std::string error;
};

// A file whose Close reports an error after really closing.
class BadCloseFile : public ForwardingFile {
 public:
  BadCloseFile(std::unique_ptr<platform::File> inner, std::string error)
      : ForwardingFile(std::move(inner)), error(std::move(error)) {}
  base::Error Close() override {
    inner->Close();
    return base::Error(error);
  }

 private:
  const std::string error;
};

// The platform's files, except where a test has set a hook: a hook that
// returns an error makes the operation fail with it, otherwise the real
// operation follows. Counts the calls it sees.
class HookedFiles : public FileSystem {
 public:
  using Hook = std::function<base::Error(const std::string& path)>;
  Hook onStat, onOpenAppend, onCreate, onOpenRead, onRename, onRemove, onMakeDirectories, onList;
  // Lets a test wrap the files that Create returns.
  std::function<std::unique_ptr<platform::File>(const std::string& path,
                                                std::unique_ptr<platform::File>)>
      wrapCreated;
  std::atomic<int> renames{0}, lists{0}, stats{0};
  std::atomic<std::uint32_t> lastCreateMode{0};

  base::Result<std::optional<platform::FileInfo>> Stat(const std::string& path) override {
    ++stats;
    if (auto err = call(onStat, path)) return {std::nullopt, err};
    return FileSystem::Stat(path);
  }
  base::Result<std::unique_ptr<platform::File>> OpenAppend(const std::string& path) override {
    if (auto err = call(onOpenAppend, path)) return {nullptr, err};
    return FileSystem::OpenAppend(path);
  }
  base::Result<std::unique_ptr<platform::File>> Create(const std::string& path,
                                                       std::uint32_t mode) override {
    lastCreateMode = mode;
    if (auto err = call(onCreate, path)) return {nullptr, err};
    auto created = FileSystem::Create(path, mode);
    if (!created.err && wrapCreated) created.value = wrapCreated(path, std::move(created.value));
    return created;
  }
  base::Result<std::unique_ptr<platform::File>> OpenRead(const std::string& path) override {
    if (auto err = call(onOpenRead, path)) return {nullptr, err};
    return FileSystem::OpenRead(path);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    ++renames;
    if (auto err = call(onRename, from)) return err;
    return FileSystem::Rename(from, to);
  }
  base::Error Remove(const std::string& path) override {
    if (auto err = call(onRemove, path)) return err;
    return FileSystem::Remove(path);
  }
  base::Error MakeDirectories(const std::string& path) override {
    if (auto err = call(onMakeDirectories, path)) return err;
    return FileSystem::MakeDirectories(path);
  }
  base::Result<std::vector<platform::DirectoryEntry>> ListDirectory(
      const std::string& path) override {
    ++lists;
    if (auto err = call(onList, path)) return {{}, err};
    return FileSystem::ListDirectory(path);
  }

 private:
  static base::Error call(const Hook& hook, const std::string& path) {
    return hook ? hook(path) : base::Error();
  }
};
}  // namespace rotatinglog::testing
