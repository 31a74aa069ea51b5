/*
 * Wraps a folder so that a failed whole-file replacement can clear its own way and try again,
 * while the other file operations go straight to the wrapped folder. ReplaceWhole does the
 * recovery and queues one line for each entry it moved; TakeNotices hands those lines over and
 * empties the queue. The queue is the only state that changes here, and its mutex lets the two be
 * called from different threads.
 */
#include "internal/kr/state_folder.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/rotatinglog/set_aside.h"

namespace kr {
namespace {
constexpr const char* kMsgSetAside =
    "⚠️  Файл %s не был личным файлом korvalen (чужой владелец, доступ для других, второе имя или не обычный "
    "файл), отложен как %s, начат новый";

class ClearingFolder : public platform::Folder {
 public:
  explicit ClearingFolder(std::shared_ptr<platform::Folder> inner) : inner(std::move(inner)) {}

  std::string PathOf(const std::string& name) const override { return inner->PathOf(name); }
  base::Result<std::optional<platform::FileInfo>> Stat(const std::string& name) override { return inner->Stat(name); }
  base::Result<std::unique_ptr<platform::File>> OpenAppend(const std::string& name) override {
    return inner->OpenAppend(name);
  }
  base::Result<std::unique_ptr<platform::File>> Create(const std::string& name, std::uint32_t mode) override {
    return inner->Create(name, mode);
  }
  base::Result<std::unique_ptr<platform::File>> OpenRead(const std::string& name) override {
    return inner->OpenRead(name);
  }
  base::Error Rename(const std::string& from, const std::string& to) override { return inner->Rename(from, to); }
  base::Error Remove(const std::string& name) override { return inner->Remove(name); }
  base::Result<std::vector<platform::DirectoryEntry>> List() override { return inner->List(); }
  platform::LockAttempt Lock(const std::string& name) override { return inner->Lock(name); }

  base::Error ReplaceWhole(const std::string& name, std::string_view content, bool privateFile) override {
    base::Error err = inner->ReplaceWhole(name, content, privateFile);
    // Success returns before any of the helpers below are built, so the usual path is a single
    // forwarded call.
    if (!err) return err;
    rotatinglog::FolderFiles files(inner);
    bool cleared = false;
    // The temporary name is the one the replacement writes first; a
    // directory swapped out of the file's place lands there.
    for (const std::string& each : {name, name + ".tmp"}) {
      // Both names are tried even when the first was moved, so one call can queue two notices, for
      // example for "korvalen.state" and "korvalen.state.tmp".
      auto [backup, asideErr] = rotatinglog::SetAsideUnlessPlain(files, each, std::chrono::system_clock::now(), true);
      // An error here is dropped, and an empty backup name counts as nothing moved; neither
      // justifies a retry.
      if (asideErr || backup.empty()) continue;
      cleared = true;
      // Taken just for the push, so no folder operation runs while TakeNotices waits for the lock.
      std::lock_guard lock(mu);
      notices.push_back(SetAsideLine(each, backup));
    }
    // With nothing moved the first error is returned unchanged. Otherwise the second attempt's
    // result is final, so there is no loop if it fails too.
    return cleared ? inner->ReplaceWhole(name, content, privateFile) : err;
  }

  std::vector<std::string> TakeNotices() override {
    std::lock_guard lock(mu);
    return std::exchange(notices, {});
  }

 private:
  const std::shared_ptr<platform::Folder> inner;
  std::mutex mu;
  std::vector<std::string> notices;  // guarded by mu
};
}  // namespace

std::shared_ptr<platform::Folder> ClearingPlantedFiles(std::shared_ptr<platform::Folder> folder) {
  return std::make_shared<ClearingFolder>(std::move(folder));
}

std::string SetAsideLine(const std::string& name, const std::string& backup) {
  return base::Format(kMsgSetAside, {name, backup});
}
}  // namespace kr
